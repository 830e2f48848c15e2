/*
 * Brings a lost connection back without blocking. lost() sets the first wait, poll() starts a
 * round when it is due, and ready() reads how a pending connect ended; both move on through
 * next_address(). After `connected` the caller collects the socket with take(), and a round
 * without success sets the next wait.
 */
#include "platform/host/lines/reconnect.h"

#include <algorithm>
#include <cerrno>

namespace host {

vtime backoff::next(vtime t) {
    // Successive waits are 0.5, 1, 2, 4 and 8 s, then 10 s, as 16 is cut to `longest`.
    wait_ = wait_ ? std::min(wait_ * 2, longest) : first;
    return t + wait_;
}

void backoff::lost(vtime t) {
    // After a 2 s wait, a connection lost within 0.3 s leads to a 4 s wait; one that lasted 1 s
    // leads to 0.5 s.
    if (reached_at_ != vpc::never && t >= reached_at_ + lasting) wait_ = 0;
    reached_at_ = vpc::never;
}

void reconnect::lost(vtime t) {
    // Must come first: it clears down_ and round_at_, which are set below.
    stop();
    backoff_.lost(t);
    down_ = true;
    round_at_ = backoff_.next(t);
}

vtime reconnect::due() const {
    if (!down_) return vpc::never;
    return sock_ != no_socket ? give_up_at_ : round_at_;
}

reconnect::step reconnect::poll(vtime t) {
    if (!down_) return waiting;
    if (sock_ != no_socket) {
        if (t < give_up_at_) return waiting;
        close_socket(sock_);
        sock_ = no_socket;
        why_ = system_reason(ETIMEDOUT);
        ++at_;
        return next_address(t);
    }
    if (t < round_at_) return waiting;
    round_at_ = vpc::never;
    at_ = 0;
    return next_address(t);
}

// Connects to addresses_[at_] and on, until one is under way or connected.
reconnect::step reconnect::next_address(vtime t) {
    for (; at_ < addresses_.size(); ++at_) {
        const net_address& a = addresses_[at_];
        sock_ = open_socket(a);
        if (sock_ == no_socket) {
            why_ = system_reason(errno);
            continue;
        }
        if (prepare_) prepare_(sock_);
        if (connect_socket(sock_, a) == 0) {
            down_ = false;
            backoff_.reached(t);
            return connected;
        }
        if (errno == EINPROGRESS) {
            give_up_at_ = t + connect_wait;
            return waiting;
        }
        // Read before close_socket(), which may change errno.
        why_ = system_reason(errno);
        close_socket(sock_);
        sock_ = no_socket;
    }
    return round_failed(t);
}

reconnect::step reconnect::ready(vtime t) {
    if (sock_ == no_socket) return waiting;
    // A ready socket may also have failed; only a pending error of 0 means connected.
    int err = pending_error(sock_);
    if (!err) {
        down_ = false;
        backoff_.reached(t);
        return connected;
    }
    why_ = system_reason(err);
    close_socket(sock_);
    sock_ = no_socket;
    ++at_;
    return next_address(t);
}

reconnect::step reconnect::round_failed(vtime t) {
    if (addresses_.empty()) why_ = "no address";
    round_at_ = backoff_.next(t);
    return failed;
}

socket_id reconnect::take() {
    // Once forgotten here, the socket is no longer closed by stop() or the destructor.
    socket_id s = sock_;
    sock_ = no_socket;
    return s;
}

void reconnect::stop() {
    if (sock_ != no_socket) close_socket(sock_);
    sock_ = no_socket;
    down_ = false;
    round_at_ = give_up_at_ = vpc::never;
}

} // namespace host
