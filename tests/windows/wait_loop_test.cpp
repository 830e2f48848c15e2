// The Windows host's wait (platform/windows/wait_loop.h): handles, sockets and the time.
#include "platform/windows/wait_loop.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

namespace {

using host::wait_item;
using vpc::vtime;

// Plays the part of a device on the loop: a test fills want, the loop collects it through
// add_waits, and handle keeps a copy of the answered items so they can be checked once the wait
// has returned. handled counts calls over all waits until a test sets it back to 0.
struct source : host::poll_source {
    std::vector<wait_item> want;
    std::vector<wait_item> got;
    int handled = 0;
    void add_waits(std::vector<wait_item>& items) override {
        items.insert(items.end(), want.begin(), want.end());
    }
    // The answers are expected in the order of want, unready items included, so got[1] belongs to
    // want[1].
    void handle(const wait_item* items, size_t n, host::vtime) override {
        got.assign(items, items + n);
        ++handled;
    }
};

// A handle is either signalled or not, so wait_read is all there is to ask, and signalled comes
// back as ready_read.
wait_item handle_item(HANDLE h) {
    wait_item w;
    w.id = reinterpret_cast<intptr_t>(h);
    w.want = host::wait_read;
    return w;
}

// Ids of handles and sockets are both plain integers, so the socket flag is what tells them apart.
// A want of 0 is allowed and asks for neither bytes, room nor the FIN.
wait_item socket_item(SOCKET s, uint8_t want) {
    wait_item w;
    w.id = static_cast<intptr_t>(s);
    w.socket = true;
    w.want = want;
    return w;
}

// POLLHUP alone does not say whether the peer finished or reset, so reset decides: with read and
// fin wanted, false gives read and fin, true gives read, hangup and error. A reset is told even to
// an item with want 0, a FIN is not.
TEST(WaitLoop, SocketReadiness) {
    using L = win::wait_loop;
    struct {
        short revents;
        uint8_t want;
        bool reset;
        uint8_t got;
    } cases[] = {
        {POLLRDNORM, host::wait_read, false, host::ready_read},
        {POLLWRNORM, host::wait_write, false, host::ready_write},
        {POLLERR, host::wait_write, false, host::ready_error},
        {POLLHUP, host::wait_read, false, host::ready_read},
        {POLLHUP, host::wait_read | host::wait_fin, false, host::ready_read | host::ready_fin},
        {POLLHUP, host::wait_read | host::wait_fin, true,
         host::ready_read | host::ready_hangup | host::ready_error},
        {0, host::wait_read, false, 0},
        // A FIN is not told to an item that asks for neither it nor bytes.
        {POLLHUP, 0, false, 0},
        {POLLHUP, host::wait_write, false, 0},
        {POLLHUP | POLLWRNORM, host::wait_write, false, host::ready_write},
        {POLLHUP, 0, true, host::ready_hangup | host::ready_error},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::socket_ready(c.revents, c.want, c.reset), c.got)
            << c.revents << " " << int(c.want) << " " << c.reset;
}

// The same readiness, worked out from recorded network events. FD_ACCEPT counts as something to
// read and FD_CONNECT as room to write, and a refused connect adds the error bit. For FD_CLOSE a
// nonzero error code marks the reset that the reset flag marks for a poll.
TEST(WaitLoop, NetworkEventsReadiness) {
    using L = win::wait_loop;
    struct {
        long events;
        int connect_error, close_error;
        uint8_t want;
        uint8_t got;
    } cases[] = {
        {FD_READ, 0, 0, host::wait_read, host::ready_read},
        {FD_ACCEPT, 0, 0, host::wait_read, host::ready_read},
        {FD_READ, 0, 0, host::wait_write, 0},
        {FD_WRITE, 0, 0, host::wait_write, host::ready_write},
        {FD_CONNECT, 0, 0, host::wait_write, host::ready_write},
        {FD_CONNECT, WSAECONNREFUSED, 0, host::wait_write, host::ready_write | host::ready_error},
        {FD_CLOSE, 0, 0, host::wait_read | host::wait_fin, host::ready_read | host::ready_fin},
        {FD_CLOSE, 0, 0, 0, 0},
        {FD_CLOSE, 0, WSAECONNRESET, 0, host::ready_hangup | host::ready_error},
        {FD_READ | FD_CLOSE, 0, WSAECONNABORTED, host::wait_read,
         host::ready_read | host::ready_hangup | host::ready_error},
        {0, 0, 0, host::wait_read | host::wait_write | host::wait_fin, 0},
    };
    for (const auto& c : cases) {
        WSANETWORKEVENTS e{};
        e.lNetworkEvents = c.events;
        // iErrorCode is indexed by bit number, not by mask: FD_CONNECT_BIT is 4, while FD_CONNECT
        // is 16 and would lie beyond the ten entries.
        e.iErrorCode[FD_CONNECT_BIT] = c.connect_error;
        e.iErrorCode[FD_CLOSE_BIT] = c.close_error;
        EXPECT_EQ(L::network_ready(e, c.want), c.got)
            << c.events << " " << c.connect_error << " " << c.close_error << " " << int(c.want);
    }
}

TEST(WaitLoop, ASignalledHandleIsHandledAnUnsignalledOneIsNot) {
    win::wait_loop loop;
    // Manual-reset events, the first signalled from the start and the second not. A wait does not
    // clear a manual-reset event, so looking at it more than once gives the same answer.
    HANDLE on = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE off = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    source a, b;
    a.want = {handle_item(off), handle_item(on)};
    b.want = {handle_item(off)};
    loop.add(&a);
    loop.add(&b);
    // With no deadline, only the signalled handle can end this wait.
    EXPECT_TRUE(loop.wait_until(vpc::never));
    ASSERT_EQ(a.handled, 1);
    // The unsignalled handle is still passed to its source, with nothing set, while b has no ready
    // item and is not called at all.
    EXPECT_EQ(a.got[0].got, 0);
    EXPECT_EQ(a.got[1].got, host::ready_read);
    EXPECT_EQ(b.handled, 0);
    CloseHandle(on);
    CloseHandle(off);
}

TEST(WaitLoop, TheTimeIsUpNotBefore) {
    win::wait_loop loop;
    HANDLE off = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    source a;
    a.want = {handle_item(off)};
    loop.add(&a);
    vtime from = loop.now();
    EXPECT_FALSE(loop.wait_until(from + vpc::ms(30)));
    // Only the lower bound is checked, as a busy machine may wake the thread late.
    EXPECT_GE(loop.now(), from + vpc::ms(30));
    EXPECT_EQ(a.handled, 0);
    EXPECT_FALSE(loop.wait_until(from)); // past already: at once
    CloseHandle(off);
}

// Gives each test a fresh loopback connection, with client and server as its two ends, all made on
// one thread: connect completes against the listen backlog before accept is called.
struct sockets : ::testing::Test {
    // INVALID_SOCKET means there is nothing to close. A test that closes one of these itself must
    // put that value back, or TearDown closes the number a second time.
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
    void SetUp() override {
        WSADATA d;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        int len = sizeof a;
        // The port was left 0 for the system to choose; this writes the chosen one into a for the
        // connect below.
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        server = accept(listener, nullptr, nullptr);
        ASSERT_NE(server, INVALID_SOCKET);
    }
    // Runs even when an assertion in SetUp failed, so some of the sockets may not have been
    // opened.
    void TearDown() override {
        for (SOCKET s : {listener, client, server})
            if (s != INVALID_SOCKET) closesocket(s);
        WSACleanup();
    }
};

TEST_F(sockets, BytesWakeTheWaitAndSayRead) {
    win::wait_loop loop;
    source a;
    a.want = {socket_item(server, host::wait_read)};
    loop.add(&a);
    vtime from = loop.now();
    EXPECT_FALSE(loop.wait_until(from + vpc::ms(20))) << "nothing came";
    EXPECT_EQ(a.handled, 0);
    // The bytes come while the loop sleeps.
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* c) -> DWORD {
            Sleep(50);
            send(*static_cast<SOCKET*>(c), "hi", 2, 0);
            return 0;
        },
        &client, 0, nullptr);
    // Five seconds is only a ceiling; the send after about 50 ms should end the wait.
    EXPECT_TRUE(loop.wait_until(loop.now() + vpc::sec(5)));
    // The thread uses the fixture's client through a pointer, so it must be done before the test
    // ends.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    ASSERT_EQ(a.handled, 1);
    EXPECT_EQ(a.got[0].got, host::ready_read);
    char buffer[8];
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 2);
}

// Windows records FD_WRITE when room appears, not for as long as it lasts. Here the room was there
// before the wait began and must be reported all the same.
TEST_F(sockets, RoomToWriteIsReadyAtOnce) {
    win::wait_loop loop;
    source a;
    a.want = {socket_item(client, host::wait_write)};
    loop.add(&a);
    EXPECT_TRUE(loop.wait_until(loop.now() + vpc::sec(5)));
    ASSERT_EQ(a.handled, 1);
    EXPECT_EQ(a.got[0].got, host::ready_write);
}

TEST_F(sockets, APeersFinIsNotAReset) {
    win::wait_loop loop;
    source a;
    a.want = {socket_item(server, host::wait_read | host::wait_fin)};
    loop.add(&a);
    // Ends only the client's sending side, so the server sees a FIN on a connection that is
    // otherwise still up.
    shutdown(client, SD_SEND);
    EXPECT_TRUE(loop.wait_until(loop.now() + vpc::sec(5)));
    ASSERT_EQ(a.handled, 1);
    EXPECT_TRUE(a.got[0].got & host::ready_read);
    EXPECT_FALSE(a.got[0].got & host::ready_hangup);
    char buffer[8];
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0);
}

// Once its FIN has been read a peer that still takes bytes asks for nothing: the wait must
// sleep its time rather than wake for the FIN again and again.
TEST_F(sockets, AFinThatWasReadWakesNothing) {
    shutdown(client, SD_SEND);
    char buffer[8];
    ASSERT_EQ(recv(server, buffer, sizeof buffer, 0), 0); // blocking: until the FIN is in
    win::wait_loop loop;
    source a;
    a.want = {socket_item(server, 0)};
    loop.add(&a);
    for (int i = 0; i < 5; ++i) {
        vtime until = loop.now() + vpc::ms(100);
        EXPECT_FALSE(loop.wait_until(until)) << "wait " << i << " woke early";
        EXPECT_GE(loop.now(), until) << "wait " << i;
    }
    EXPECT_EQ(a.handled, 0);
}

// Bytes that come while the wait looks at the socket before it sleeps wake it all the same:
// each byte is sent a little after the wait began, at a different point of the look each
// time, and no wait may sleep to its end with a byte there.
TEST_F(sockets, BytesThatComeAsTheWaitLooksWakeIt) {
    // Shared by both threads without a lock, as no field changes once the thread has started. The
    // event is auto-reset, so each SetEvent releases exactly one byte.
    struct sender {
        SOCKET to;
        HANDLE go;
        int bytes;
    } s{client, CreateEventA(nullptr, FALSE, FALSE, nullptr), 400};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            sender& s = *static_cast<sender*>(p);
            LARGE_INTEGER f, from, c;
            QueryPerformanceFrequency(&f);
            for (int i = 0; i < s.bytes; ++i) {
                WaitForSingleObject(s.go, INFINITE);
                QueryPerformanceCounter(&from);
                // With a counter of 10,000,000 ticks a second and i = 150 this is 1500 ticks, or
                // 150 us. The 400 bytes go through the range twice.
                long long delay = f.QuadPart * (i % 200) / 1000000; // 0 to 199 us
                // Spins because Sleep counts in milliseconds, far too coarse for these delays.
                do
                    QueryPerformanceCounter(&c);
                while (c.QuadPart - from.QuadPart < delay);
                send(s.to, "x", 1, 0);
            }
            return 0;
        },
        &s, 0, nullptr);
    win::wait_loop loop;
    source a;
    a.want = {socket_item(server, host::wait_read)};
    loop.add(&a);
    int slept = 0;
    for (int i = 0; i < s.bytes; ++i) {
        a.handled = 0;
        SetEvent(s.go);
        bool woke = false;
        // A wait that runs its full 2 s is counted in slept, and the loop tries again, so one
        // missed wake-up is recorded without ending the test.
        for (int tries = 0; tries < 50 && !woke; ++tries) {
            if (!loop.wait_until(loop.now() + vpc::sec(2))) ++slept;
            woke = a.handled && (a.got[0].got & host::ready_read);
        }
        char byte;
        // Takes the byte out, so that the next round starts with an empty socket.
        ASSERT_EQ(recv(server, &byte, 1, 0), 1);
    }
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(s.go);
    EXPECT_EQ(slept, 0) << "waits that slept with a byte there";
}

TEST_F(sockets, AResetIsAHangUp) {
    win::wait_loop loop;
    source a;
    a.want = {socket_item(server, host::wait_read | host::wait_fin)};
    loop.add(&a);
    // Linger on with a time of zero makes closesocket drop the connection at once instead of
    // sending a FIN.
    linger l{1, 0}; // closed with a reset
    setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), sizeof l);
    closesocket(client);
    client = INVALID_SOCKET;
    bool hung_up = false;
    // Accepts either the hangup or the error bit, and gives the reset up to five waits to show.
    for (int i = 0; i < 5 && !hung_up; ++i) {
        loop.wait_until(loop.now() + vpc::sec(1));
        hung_up = a.handled && (a.got[0].got & (host::ready_hangup | host::ready_error));
    }
    EXPECT_TRUE(hung_up);
}

} // namespace
