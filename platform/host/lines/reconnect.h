// What a network line needs once its server has gone away (restarted, unreachable) to reach
// it again, without waking the host for nothing meanwhile:
//
// - backoff: the waits between attempts to reach a server, about half a second at first,
//   doubling to about ten seconds; a timer runs only while the line is down.
// - reconnect: one non-blocking connect at a time over the addresses the name had.
//
// A device's line watches its path instead (path_watch.h); what a line says as it goes,
// waits and comes back is in notices.h.
#pragma once

#include <string>
#include <vector>

#include "platform/host/lines/host_line.h"
#include "platform/host/lines/net.h"

namespace host {

class backoff {
  public:
    static constexpr vtime first = vpc::ms(500);
    static constexpr vtime longest = vpc::sec(10);
    // A connection that lasted less than this does not start the waits again: a server that
    // takes a connection and closes it at once is not asked twice a second for ever.
    static constexpr vtime lasting = vpc::sec(1);

    // When to try again after an attempt failed, or the line was lost, at time t.
    vtime next(vtime t);
    // The line was reached at time t.
    void reached(vtime t) { reached_at_ = t; }
    // ... and lost again at time t: the waits start again at the first when it had lasted.
    void lost(vtime t);
    vtime wait() const { return wait_; }

  private:
    vtime wait_ = 0;
    vtime reached_at_ = vpc::never;
};

// Reaching a server again: one connect at a time, without blocking, over the addresses its
// name had at the start (a name is not looked up again: that could stall the program for as
// long as the resolver takes), each given at most connect_wait; when none answers, the
// back-off's wait before the next round.
class reconnect {
  public:
    enum step { waiting, connected, failed };

    ~reconnect() { stop(); }
    // prepare: what the line does to each new socket before it connects (or null).
    void set_addresses(const std::vector<net_address>& a, void (*prepare)(socket_id s)) {
        addresses_ = a;
        prepare_ = prepare;
    }
    // The line was reached at time t by its first connection (those made here count
    // themselves).
    void reached(vtime t) { backoff_.reached(t); }
    // ... and lost at t: a round begins after the back-off's wait.
    void lost(vtime t);
    // When poll() must be called next; never while the line is up.
    vtime due() const;
    // The socket being connected (to wait on for wait_write), or no_socket.
    socket_id socket() const { return sock_; }
    // At time t: begins a round when one is due, gives up an address past its wait.
    step poll(vtime t);
    // After poll() said the socket being connected is ready.
    step ready(vtime t);
    // The connected socket, after `connected`: the caller owns it from now on.
    socket_id take();
    // Why the last round failed (the last address's reason).
    const std::string& why() const { return why_; }
    void stop();

  private:
    step next_address(vtime t);
    step round_failed(vtime t);

    std::vector<net_address> addresses_;
    void (*prepare_)(socket_id s) = nullptr;
    backoff backoff_;
    size_t at_ = 0;
    socket_id sock_ = no_socket;
    bool down_ = false;
    vtime round_at_ = vpc::never, give_up_at_ = vpc::never;
    std::string why_;
};

} // namespace host
