// Lines that come back: the back-off's waits, the watch on a device's path (in a folder the
// test makes, with the folders on the way removed and made again as udev does with by-id),
// and the connects made again to a listener on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/lines/reconnect.h"
#include "platform/host/lines/socket_peer.h"
#include "platform/linux/lines/path_watch.h"
#include "platform/linux/posix_sockets.h"
#include "tests/linux/loopback_port.h"
#include "tests/linux/temp_folder.h"

using host::backoff;
using host::path_watch;
using host::reconnect;
using vpc::ms;
using vpc::sec;
using vpc::vtime;

namespace {

// Time is passed in, so nothing here sleeps. next() takes the moment of asking and returns the
// moment of the next attempt; the wait is the difference.
TEST(backoff, half_a_second_doubling_to_ten_and_again_from_the_start_after_a_lasting_line) {
    backoff b;
    vtime t = sec(100);
    b.reached(t);
    b.lost(t + sec(5));
    std::vector<vtime> waits;
    vtime at = t + sec(5);
    // Each attempt is made the moment it is due: after the loss at 105 s they fall at 105.5,
    // 106.5, 108.5, 112.5 and 120.5 s, then every 10 s, the cap taking the place of 16.
    for (int i = 0; i < 8; ++i) {
        vtime next = b.next(at);
        waits.push_back(next - at);
        at = next;
    }
    std::vector<vtime> want = {ms(500), sec(1), sec(2), sec(4), sec(8), sec(10), sec(10), sec(10)};
    EXPECT_EQ(waits, want);

    b.reached(at);
    // Up for exactly the lasting time already counts as lasting. The new 500 ms run from the call
    // to next(), two seconds after the loss, not from the loss itself.
    b.lost(at + backoff::lasting);
    EXPECT_EQ(b.next(at + sec(2)), at + sec(2) + ms(500)) << "it had lasted: from the start";
}

TEST(backoff, a_connection_closed_at_once_does_not_start_the_waits_again) {
    backoff b;
    b.reached(0);
    b.lost(sec(2));
    // The five calls give out 500 ms, 1, 2, 4 and 8 s, and wait() then holds the last of them.
    for (int i = 0; i < 5; ++i)
        b.next(sec(3));
    EXPECT_EQ(b.wait(), sec(8));
    b.reached(sec(20));
    // Up for only 10 ms, so the series goes on from 8 s to the cap. Had reached() alone reset it,
    // a far end that accepts and hangs up would be tried again after 500 ms each time.
    b.lost(sec(20) + ms(10));
    EXPECT_EQ(b.next(sec(21)), sec(21) + sec(10));
}

class watch_folder : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_folder("linea-watch");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
    // Whether the watch's descriptor is readable within a moment.
    static bool readable(const path_watch& w, int wait_ms = 1000) {
        // A wait of 0 asks about this moment only, which is how a test shows that nothing is left
        // to read.
        pollfd p{w.fd(), POLLIN, 0};
        return ::poll(&p, 1, wait_ms) == 1;
    }
    static void touch(const std::string& path) { ::close(::open(path.c_str(), O_CREAT, 0600)); }
    std::string root_;
};

TEST_F(watch_folder, a_link_made_in_the_folder_is_seen_and_other_names_are_not) {
    path_watch w(root_ + "/dev");
    std::string why;
    // Arming succeeds although the path does not exist yet; the folder that should hold it is
    // enough.
    ASSERT_TRUE(w.arm(why)) << why;
    touch(root_ + "/other");
    // A readable descriptor says only that something happened nearby. changed() tells whether it
    // concerns the path and also empties the descriptor, without which the next poll would return
    // at once for the old event.
    ASSERT_TRUE(readable(w));
    EXPECT_FALSE(w.changed()) << "another name in the folder";
    ASSERT_EQ(symlink("/dev/null", (root_ + "/dev").c_str()), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    EXPECT_FALSE(readable(w, 0)) << "everything was read";
}

TEST_F(watch_folder, a_link_renamed_into_place_and_a_mode_set_are_seen) {
    path_watch w(root_ + "/dev");
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    // The file is first made under another name, which must not count. The watched name then
    // appears by a rename alone, so a watch that looked only for files being created would miss
    // it.
    touch(root_ + "/.tmp-link");
    ASSERT_TRUE(readable(w));
    EXPECT_FALSE(w.changed());
    ASSERT_EQ(rename((root_ + "/.tmp-link").c_str(), (root_ + "/dev").c_str()), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    // A mode change has to count as well: a device may appear before its permissions let it be
    // opened, and a caller whose first open failed needs a second wake-up.
    ASSERT_EQ(chmod((root_ + "/dev").c_str(), 0660), 0); // udev gives the dialout group its say
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
}

TEST_F(watch_folder, folders_on_the_way_that_do_not_exist_yet_are_waited_for_one_by_one) {
    std::string by_id = root_ + "/serial/by-id", path = by_id + "/usb-X-if00";
    path_watch w(path);
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    ASSERT_EQ(mkdir((root_ + "/serial").c_str(), 0755), 0);
    ASSERT_TRUE(readable(w));
    // True means "look again", not "the path is there": only the first of the two missing folders
    // exists now. The call also moves the watch down a level, ready for the next mkdir.
    EXPECT_TRUE(w.changed()) << "a folder on the way: worth a look";
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    // A file made inside by-id wakes the descriptor only if the watch has moved into that folder,
    // so this checks the move as well as the filtering of names.
    touch(by_id + "/usb-Y-if00");
    ASSERT_TRUE(readable(w));
    EXPECT_FALSE(w.changed()) << "watching by-id now: another adapter's link";
    touch(path);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
}

TEST_F(watch_folder, the_folder_removed_with_its_last_link_and_made_again) {
    std::string by_id = root_ + "/by-id", path = by_id + "/usb-X";
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    path_watch w(path);
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    // Here the watched folder itself goes away. changed() has to run before the mkdir below, so
    // that the watch is already on the parent when by-id returns.
    ASSERT_EQ(rmdir(by_id.c_str()), 0);
    ASSERT_TRUE(readable(w));
    w.changed(); // the watch moves up to the folder that is left
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    // The folder made again is a new one under the old name, so this is seen only if the watch was
    // placed afresh rather than left on the removed folder.
    touch(path);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
}

TEST_F(watch_folder, one_descriptor_while_armed_and_none_after) {
    path_watch w(root_ + "/dev");
    std::string why;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(w.arm(why)) << why;
        EXPECT_GE(w.fd(), 0);
        int fd = w.fd();
        ASSERT_TRUE(w.arm(why)) << "armed again: the same descriptor";
        EXPECT_EQ(w.fd(), fd);
        w.disarm();
        EXPECT_FALSE(w.armed());
        // fcntl fails on a closed descriptor. The number was saved before disarm(), and nothing in
        // between opens a file that could take it over.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed";
    }
}

// A listener on 127.0.0.1 at a port of its own, and its address as the line resolved it.
struct local_server {
    int fd = -1;
    host::net_address address;
    // The socket is bound but not yet listening, so the port is taken and a connect to it is
    // refused until listen_now() is called.
    local_server() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = bind_loopback_port(fd);
        address.family = AF_INET;
        address.type = SOCK_STREAM;
        std::memcpy(&address.addr, &a, sizeof a);
        address.len = sizeof a;
    }
    ~local_server() { ::close(fd); }
    void listen_now() { ::listen(fd, 4); }
};

// Runs the reconnect until it connects or fails, as the line's poll loop would.
reconnect::step attempt(reconnect& r, vtime t) {
    reconnect::step s = r.poll(t);
    // Waiting without a socket means the back-off has not run out; waiting with one means a
    // connect is under way, and POLLOUT reports its end, good or bad.
    while (s == reconnect::waiting && r.socket() >= 0) {
        pollfd p{static_cast<int>(r.socket()), POLLOUT, 0};
        // These 5 s are real time, while t stands still. If they run out, the caller's check for
        // connected or failed does not hold, and the test fails instead of hanging.
        if (::poll(&p, 1, 5000) != 1) return reconnect::waiting;
        s = r.ready(t);
    }
    return s;
}

TEST(reconnect, refused_then_waits_then_connects_once_the_server_listens) {
    local_server server;
    reconnect r;
    r.set_addresses({server.address}, nullptr);
    EXPECT_EQ(r.due(), vpc::never) << "up: no timer";
    r.lost(sec(10));
    EXPECT_EQ(r.due(), sec(10) + ms(500));
    // One millisecond before it is due, no attempt starts and no socket is opened.
    EXPECT_EQ(r.poll(sec(10) + ms(499)), reconnect::waiting);
    EXPECT_EQ(r.socket(), host::no_socket);
    EXPECT_EQ(attempt(r, sec(10) + ms(500)), reconnect::failed);
    EXPECT_EQ(r.why(), "Connection refused");
    // The failure at 10.5 s puts the next attempt at 11.5 s, so the one at 12 s below is due.
    EXPECT_EQ(r.due(), sec(10) + ms(500) + sec(1)) << "the wait doubles";
    server.listen_now();
    ASSERT_EQ(attempt(r, sec(12)), reconnect::connected);
    // take() hands the socket over: the reconnect keeps neither it nor a timer, and the test has
    // to close it.
    int fd = static_cast<int>(r.take());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(r.socket(), host::no_socket);
    EXPECT_EQ(r.due(), vpc::never);
    int accepted = accept(server.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(fd);
}

TEST(reconnect, each_address_in_turn_within_one_round) {
    local_server refusing, listening; // localhost as ::1 and 127.0.0.1, one of them answering
    listening.listen_now();
    reconnect r;
    r.set_addresses({refusing.address, listening.address}, nullptr);
    r.lost(0);
    // A single call at 500 ms ends connected, with no failed step for the refused first address: a
    // round fails only when its addresses are used up.
    ASSERT_EQ(attempt(r, ms(500)), reconnect::connected);
    int fd = static_cast<int>(r.take());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(std::memcmp(&peer, &listening.address.addr, sizeof peer), 0);
    ::close(fd);
}

// One look at a connected socket's TCP_INFO (socket_peer::look): data in flight and no
// acknowledgement for 25 s is a far end gone; an answer too short to hold the two fields
// (qemu-user gives back 4 bytes) is believed in nothing, whatever the bytes past it hold.
TEST(far_end_look, gone_alive_or_not_known_from_the_answer_and_its_length) {
    const socklen_t full = sizeof(tcp_info);
    // The shortest answer that still holds the 4-byte time of the last acknowledgement. The count
    // of unacknowledged segments lies before it in tcp_info, so this length covers both.
    const socklen_t to_last_ack = offsetof(tcp_info, tcpi_last_ack_recv) + 4;
    struct row {
        const char* what;
        socklen_t len;
        unsigned last_ack_ms, unacked;
        int unsent;
        bool waiting;
        bool dead;
        // How long until the next look: what is left of the 25 s, but at least 5 s. Acknowledged 1
        // s ago gives 24 s; 24,999 ms ago gives 5 s, not 1 ms. It is never when the far end is
        // dead, nothing is outstanding or the answer cannot be read.
        vtime again;
        bool blind;
    } rows[] = {
        {"nothing acknowledged for 30 s", full, 30000, 3, 900, false, true, vpc::never, false},
        {"for 25 s exactly", full, 25000, 1, 100, false, true, vpc::never, false},
        {"for a millisecond less", full, 24999, 1, 100, false, false, sec(5), false},
        {"acknowledged a second ago", full, 1000, 2, 100, false, false, sec(24), false},
        {"queued, nothing in flight", full, 0, 0, 100, false, false, sec(25), false},
        {"the outbox holds some", full, 40000, 0, 0, true, false, sec(5), false},
        {"everything acknowledged", full, 40000, 0, 0, false, false, vpc::never, false},
        {"the answer ends with the last acknowledgement", to_last_ack, 30000, 3, 900, false, true,
         vpc::never, false},
        {"a byte short of it", to_last_ack - 1, 30000, 3, 900, false, false, vpc::never, true},
        {"qemu-user's 4 bytes", 4, 30000, 3, 900, false, false, vpc::never, true},
        {"no answer at all", 0, 30000, 3, 900, true, false, vpc::never, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The fields are filled in even for rows with a short length, where 30 s and 3 in flight
        // would mean dead. Getting blind there proves that the length is checked before the values
        // are used.
        tcp_info info{};
        info.tcpi_last_ack_recv = r.last_ack_ms;
        info.tcpi_unacked = r.unacked;
        host::socket_peer::verdict v =
            host::socket_peer::look(host::ack_state_from(info, r.len, r.unsent), r.waiting);
        EXPECT_EQ(v.dead, r.dead);
        EXPECT_EQ(v.again, r.again);
        EXPECT_EQ(v.blind, r.blind);
    }
}

} // namespace
