// What the lines over TCP share (tcp.cpp, tcp_listen.cpp, rfc2217.cpp): a far end that is
// one connected socket, read by the one rule of host_line (room() before each read), written
// through an outbox (the names, addresses and socket options are in net.h).
//
// TCP has no modem lines: on a raw connection their inputs stay off. A character sent while
// the break bit holds the line spacing never reaches the far end (as on a wire); raw TCP
// cannot carry the break itself.
#pragma once

#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/linux/lines/line.h"
#include "platform/linux/lines/net.h"

namespace host {

// A line whose far end is one connected socket (end_.fd, or none yet / any more).
class socket_line : public host_line {
  public:
    using host_line::host_line;
    ~socket_line() override { close_peer(); }

    // The peer's hang-up is asked for even when there is no room for its bytes: a peer that
    // leaves is seen at once, not once the UART has taken what it sent.
    void add_fds(std::vector<pollfd>& fds) override {
        if (end_.fd >= 0)
            fds.push_back({end_.fd, static_cast<short>(POLLRDHUP | end_.events(wants_bytes())), 0});
    }

    void handle(const pollfd* fds, size_t n, vtime t) override {
        for (size_t i = 0; i < n; ++i)
            if (fds[i].fd == end_.fd && end_.fd >= 0) peer_ready(fds[i].revents, t);
    }
    void send_held() override;
    // The far end's liveness is looked at while data waits for it (below).
    vtime next_input_change(vtime after) const override {
        return check_at_ == vpc::never ? vpc::never : std::max(check_at_, after + 1);
    }
    void poll(vtime t) override;

    // A far end that has acknowledged nothing for this long while data it has not
    // acknowledged is in flight is gone. One that reads nothing but answers the kernel's
    // window probes has nothing in flight, and stays however long it stalls; one gone
    // while the line is idle is found by the keepalive (keep_alive).
    static constexpr vtime dead_after = vpc::sec(25);
    // From TCP_INFO: milliseconds since the last acknowledgement, packets in flight.
    static bool far_end_dead(unsigned last_ack_ms, unsigned unacknowledged) {
        return unacknowledged > 0 && last_ack_ms >= dead_after / vpc::ms(1);
    }

  protected:
    // What poll() said of the socket: writes what waits, reads what there is room for, and
    // sees the peer go.
    void peer_ready(short revents, vtime t);
    // The bytes as one unit through the outbox (lost whole when the far end takes nothing).
    void send(const std::string& bytes);
    // The same, kept for the host's next turn: the characters the card sends between two
    // turns go out in one write.
    void hold(const std::string& bytes);

    virtual void from_peer(const uint8_t* bytes, size_t n, vtime t) { arrived(bytes, n, t); }
    // The connection broke or was closed: the far end is gone (far_end_gone).
    virtual void peer_lost(const std::string& why) {
        close_peer();
        far_end_gone(why);
    }

    void close_peer();

    endpoint end_; // the connected socket, -1 while there is none

  private:
    // Bytes went to the socket: its liveness is looked at a second from now.
    void wrote();
    vtime check_at_ = vpc::never;
};

} // namespace host
