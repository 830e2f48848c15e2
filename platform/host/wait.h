// What the host waits on, in words every host's wait understands: the keyboard, the console,
// each line and the signal watch say before each wait what they want of which of their
// system objects, and after it handle what the wait found. The wait itself is the host's
// own (platform/linux/poll_loop.cpp: poll() on descriptors; a Windows host: one wait on
// handles and sockets).
//
// A source must take what made its item ready (read it, or stop asking for it), or the
// loop would not sleep again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vpc/clock.h"

namespace host {

using vpc::vtime;

// What a source wants of an item (wait_item::want).
enum : uint8_t {
    wait_read = 1,  // bytes to read, a caller to accept, an event to take
    wait_write = 2, // room to write, a connect that has finished
    wait_fin = 4,   // a socket's peer has sent its FIN (POSIX: POLLRDHUP)
};

// What the wait found (wait_item::got); none: the item was not ready. An error or a
// hang-up is told whether or not it was asked for.
enum : uint8_t {
    ready_read = 1,   // POSIX: POLLIN or POLLPRI
    ready_write = 2,  // POLLOUT
    ready_error = 4,  // POLLERR or POLLNVAL
    ready_hangup = 8, // POLLHUP: both directions gone (a pty's slave closed, a reset socket)
    ready_fin = 16,   // POLLRDHUP: the peer sends nothing more (it may still read)
};

// One system object to wait on.
//
// POSIX: id is a descriptor; want and got are poll()'s events and revents as above.
//
// Windows: id is a HANDLE, or a SOCKET when `socket` is set. A HANDLE item is signalled or
// not: want is wait_read, and got is ready_read once it is signalled (console input, the
// event of an overlapped read or write, a thread that has ended). A socket item is waited
// on through WSAEventSelect (FD_READ, FD_ACCEPT, FD_WRITE, FD_CONNECT, FD_CLOSE as want
// asks); after the wait its got says what it says on POSIX: ready_read for bytes or a
// caller, ready_write for room or a connect that has finished (ready_error too when it
// failed), ready_fin for the peer's FIN when wait_fin is asked, ready_hangup and
// ready_error for a connection reset or aborted. WSAPoll's POLLHUP comes for a FIN as well
// as for a reset, so the Windows side tells them apart (FD_CLOSE's error code: 0 for a FIN).
struct wait_item {
    intptr_t id = -1;
    bool socket = false; // Windows only
    uint8_t want = 0;
    uint8_t got = 0;
};

// A descriptor's item (POSIX).
inline wait_item wait_on(int fd, uint8_t want) {
    wait_item w;
    w.id = fd;
    w.want = want;
    return w;
}

// A socket's item (on POSIX the same as a descriptor's).
inline wait_item socket_wait(intptr_t s, uint8_t want) {
    wait_item w;
    w.id = s;
    w.socket = true;
    w.want = want;
    return w;
}

// Whatever has system objects to wait on (the keyboard, each line) is a poll_source: before
// each wait it says what to wait for, after it it handles what came.
class poll_source {
  public:
    virtual ~poll_source() = default;
    // Appends the items to wait on, with what is wanted of each (none: nothing now).
    virtual void add_waits(std::vector<wait_item>& items) = 0;
    // After the wait: the items this source appended, `got` filled in, at time t (called
    // when at least one of them is ready).
    virtual void handle(const wait_item* items, size_t n, vtime t) = 0;
    // Before the wait: what the source holds for its far end goes out (a line gathers what
    // the card sends between two of the host's turns into one write).
    virtual void send_held() {}
};

// A file the host writes as the session runs (the trace, the session log). What it holds
// goes out at the host's first turn a second after it last went out; the host wakes for it
// then rather than sleep on with it held, so the file is never more than a second behind.
class live_file {
  public:
    virtual ~live_file() = default;
    virtual bool holding() const = 0; // something is not in the file yet
    virtual void write_out() = 0;
};

// What a host's loop keeps of its sources and live files from one wait to the next, and the
// asking before the wait and the handing out after it, which are the same on every host;
// only the wait on the items between them is the host's own.
class wait_sources {
  public:
    static constexpr vtime live_interval = vpc::sec(1);

    void add(poll_source* s);
    void remove(poll_source* s);
    void add(live_file* f, vtime now);
    // Before the wait: each source sends what it holds, then says what it waits for; the
    // items, their got as the sources left it.
    std::vector<wait_item>& ask();
    // The live files due by t go out; the host time the next one is due, or never.
    vtime write_live_files(vtime t);
    // After the wait, got filled in: each source one of whose items is ready handles them,
    // unless a handler before it removed it.
    void hand_out(vtime t);

  private:
    struct live {
        live_file* file;
        vtime written;
    };
    std::vector<live> live_;
    std::vector<poll_source*> sources_, asked_;
    std::vector<wait_item> items_;
    std::vector<size_t> counts_; // how many of items_ each of asked_ appended
};

// The host's loop as its sources see it: the clock, and the sources and live files it
// waits for (POSIX: poll_loop).
class wait_loop : public vpc::clock {
  public:
    virtual void add(poll_source* s) = 0;
    virtual void remove(poll_source* s) = 0;
    virtual void add(live_file* f) = 0;
};

} // namespace host
