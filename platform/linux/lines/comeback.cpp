#include "platform/linux/lines/comeback.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace host {

// The waits run first, twice first, four times first and so on, up to longest.
vtime backoff::next(vtime t) {
    wait_ = wait_ ? std::min(wait_ * 2, longest) : first;
    return t + wait_;
}

// Only a connection that held for at least lasting resets the wait, so a server that accepts and
// drops at once still meets growing pauses.
void backoff::lost(vtime t) {
    if (reached_at_ != vpc::never && t >= reached_at_ + lasting) wait_ = 0;
    reached_at_ = vpc::never;
}

// What udev does to a device's path: the node made (devtmpfs) and its owner and mode set,
// a link made under a temporary name and renamed into place; a folder on the way made or
// removed with the last link in it.
static const uint32_t watched_events =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// /dev/ttyUSB0 gives /dev, /dev gives / and a bare name gives the current folder.
static std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string name_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool path_watch::arm(std::string& why) {
    if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || !watch_nearest()) {
        // The reason is read before disarm, whose close may change errno.
        why = std::string("cannot watch for it: ") + std::strerror(errno);
        disarm();
        return false;
    }
    return true;
}

void path_watch::disarm() {
    if (fd_ >= 0) ::close(fd_); // its watches go with it
    fd_ = wd_ = -1;
}

// The path's own folder, or the nearest one on the way to it that exists.
bool path_watch::watch_nearest() {
    // Removing a watch queues an IN_IGNORED under the old number, which changed then skips because
    // wd_ differs.
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    std::string want = path_;
    for (;;) {
        std::string folder = folder_of(want);
        // For /dev/serial/by-id/x with no /dev/serial, the first two tries fail, /dev is watched
        // and wanted_ becomes serial.
        wd_ = inotify_add_watch(fd_, folder.c_str(), watched_events);
        if (wd_ >= 0) {
            folder_ = folder;
            wanted_ = name_of(want);
            return true;
        }
        // The root and the current folder are their own parents here, so going on from them would
        // loop for ever.
        if ((errno != ENOENT && errno != ENOTDIR) || folder == "/" || folder == ".") return false;
        want = folder;
    }
}

// Drains the queued events and gives true when the path is worth another look, not that it exists.
bool path_watch::changed() {
    if (fd_ < 0) return false;
    bool seen = false, moved = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced before any test, so that a skipped event cannot be read again; len covers
            // the name with its padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // Tested before the watch number, because an overflow event carries -1 and would pass
            // for an old folder's.
            if (e->mask & IN_Q_OVERFLOW) {
                moved = true; // events were lost: look again from the top
            } else if (e->wd != wd_) {
                continue; // a folder watched before (its removal from the watch, IN_IGNORED)
            } else if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                moved = true; // the folder went: the watch moves up
            } else if (e->len && wanted_ == e->name) {
                seen = true;
            }
        }
    }
    // False while a folder further up is watched; the wanted name appearing there means the watch
    // can move down.
    bool last = folder_of(path_) == folder_;
    if (moved || (seen && !last)) {
        // Watched anew before the caller looks at the path, so that nothing that happens in
        // between is missed.
        if (!watch_nearest()) return false;
        return true;
    }
    return seen;
}

// stop comes first because it clears down_, and backoff_.lost precedes next so that a reset counts
// for this wait.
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

// An open fd_ means a connect under way, and its deadline counts; otherwise the start of the next
// round does.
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
    // at_ is not reset here: with two addresses, a refusal at 0 moves on to 1, and a later failure
    // there makes it 2 and ends the round.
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

// To be called once poll reports the socket: SO_ERROR is also 0 while the connect is still
// pending, which would pass for connected.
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

// down_ stays true, so due gives the next round's time; why_ keeps the last address's error.
reconnect::step reconnect::round_failed(vtime t) {
    if (addresses_.empty()) why_ = "no address";
    round_at_ = backoff_.next(t);
    return failed;
}

// The caller owns the socket from here on; with fd_ cleared, a later stop cannot close it.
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

void keep_alive(int fd) {
    int on = 1, idle = 10, interval = 5, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace host
