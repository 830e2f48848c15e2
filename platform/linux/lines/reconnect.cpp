#include "platform/linux/lines/reconnect.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace host {

vtime backoff::next(vtime t) {
    wait_ = wait_ ? std::min(wait_ * 2, longest) : first;
    return t + wait_;
}

void backoff::lost(vtime t) {
    if (reached_at_ != vpc::never && t >= reached_at_ + lasting) wait_ = 0;
    reached_at_ = vpc::never;
}

void reconnect::lost(vtime t) {
    stop();
    backoff_.lost(t);
    down_ = true;
    round_at_ = backoff_.next(t);
}

vtime reconnect::due() const {
    if (!down_) return vpc::never;
    return fd_ >= 0 ? give_up_at_ : round_at_;
}

reconnect::step reconnect::poll(vtime t) {
    if (!down_) return waiting;
    if (fd_ >= 0) {
        if (t < give_up_at_) return waiting;
        ::close(fd_);
        fd_ = -1;
        why_ = std::strerror(ETIMEDOUT);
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
        fd_ = socket(a.family, a.type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
        if (fd_ < 0) {
            why_ = std::strerror(errno);
            continue;
        }
        if (prepare_) prepare_(fd_);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) {
            down_ = false;
            backoff_.reached(t);
            return connected;
        }
        if (errno == EINPROGRESS) {
            give_up_at_ = t + connect_wait;
            return waiting;
        }
        why_ = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
    return round_failed(t);
}

reconnect::step reconnect::ready(vtime t) {
    if (fd_ < 0) return waiting;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (!err) {
        down_ = false;
        backoff_.reached(t);
        return connected;
    }
    why_ = std::strerror(err);
    ::close(fd_);
    fd_ = -1;
    ++at_;
    return next_address(t);
}

reconnect::step reconnect::round_failed(vtime t) {
    if (addresses_.empty()) why_ = "no address";
    round_at_ = backoff_.next(t);
    return failed;
}

int reconnect::take() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void reconnect::stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    down_ = false;
    round_at_ = give_up_at_ = vpc::never;
}

} // namespace host
