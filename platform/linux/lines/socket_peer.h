// The far end of the lines over TCP (tcp.cpp, tcp_listen.cpp, rfc2217.cpp): one connected
// socket, a part the line holds. It is read by the one rule of host_line (room() before each
// read), written through an outbox, and watched for a peer that has gone (the names,
// addresses and socket options are in net.h).
//
// TCP has no modem lines: on a raw connection their inputs stay off. A character sent while
// the break bit holds the line spacing never reaches the far end (as on a wire); raw TCP
// cannot carry the break itself.
#pragma once

#include <algorithm>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/linux/lines/line.h"
#include "platform/linux/lines/net.h"

namespace host {

// One connected socket (none yet, or none any more) and its outbox.
class socket_peer {
  public:
    // What the line does with what comes from the socket.
    class user {
      public:
        // Bytes the peer sent, read at time t.
        virtual void from_peer(const uint8_t* bytes, size_t n, vtime t) = 0;
        // The connection broke or was closed; the socket is closed by then.
        virtual void peer_lost(const std::string& why) = 0;

      protected:
        ~user() = default;
    };

    socket_peer(const line_request& r, user& u) : request_(r), user_(u) {}
    ~socket_peer() { close(); }
    socket_peer(const socket_peer&) = delete;
    socket_peer& operator=(const socket_peer&) = delete;

    // The connected socket the peer is from now on (there was none).
    void connected(int fd) { end_.fd = fd; }
    bool up() const { return end_.fd >= 0; }
    int fd() const { return end_.fd; }
    // Whether poll()'s entry for fd is the peer's.
    bool is(int fd) const { return fd == end_.fd && end_.fd >= 0; }
    void close();

    // The peer's hang-up is asked for even when there is no room for its bytes: a peer that
    // leaves is seen at once, not once the UART has taken what it sent.
    void add_fd(std::vector<pollfd>& fds, bool wants_bytes) const {
        if (end_.fd >= 0)
            fds.push_back({end_.fd, static_cast<short>(POLLRDHUP | end_.events(wants_bytes)), 0});
    }
    // What poll() said of the socket: writes what waits, reads no more than `room` bytes,
    // and sees the peer go.
    void ready(short revents, vtime t, size_t room);
    // The bytes as one unit through the outbox (lost whole when the far end takes nothing).
    void send(const std::string& bytes);
    // The same, kept for the host's next turn: the characters the card sends between two
    // turns go out in one write.
    void hold(const std::string& bytes);
    void send_held();

    // The far end's liveness is looked at while data waits for it (below): when next, and
    // the look at time t.
    vtime next_check(vtime after) const {
        return check_at_ == vpc::never ? vpc::never : std::max(check_at_, after + 1);
    }
    void poll(vtime t);

    // A far end that has acknowledged nothing for this long while data it has not
    // acknowledged is in flight is gone. One that reads nothing but answers the kernel's
    // window probes has nothing in flight, and stays however long it stalls; one gone
    // while the line is idle is found by the keepalive (keep_alive).
    static constexpr vtime dead_after = vpc::sec(25);
    // What one look at the socket decides: the far end is gone, the line looks again
    // `again` from now, or it needs to look no more (vpc::never); `blind` when the answer
    // told nothing of the data in flight.
    struct verdict {
        bool dead;
        vtime again;
        bool blind;
    };
    // From TCP_INFO's answer, `len` bytes of `info` (the kernel fills no more than it has;
    // qemu-user gives back 4), `unsent` bytes in the socket's queue and whether the outbox
    // holds any. An answer too short to hold the time of the last acknowledgement and the
    // packets in flight tells nothing of them: the line then looks no more, and a far end
    // gone is left to the keepalive and to the kernel's own limit on retransmissions.
    static verdict look(const tcp_info& info, socklen_t len, int unsent, bool waiting);

  private:
    // Bytes went to the socket: its liveness is looked at a second from now.
    void wrote();
    void lost(const std::string& why) {
        close();
        user_.peer_lost(why);
    }

    const line_request& request_;
    user& user_;
    endpoint end_;
    vtime check_at_ = vpc::never;
    bool blind_ = false; // TCP_INFO said too little on this connection: no more looks
};

} // namespace host
