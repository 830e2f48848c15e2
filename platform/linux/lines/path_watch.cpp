#include "platform/linux/lines/path_watch.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace host {

// What udev does to a device's path: the node made (devtmpfs) and its owner and mode set,
// a link made under a temporary name and renamed into place; a folder on the way made or
// removed with the last link in it.
static const uint32_t watched_events =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    std::string want = path_;
    for (;;) {
        std::string folder = folder_of(want);
        wd_ = inotify_add_watch(fd_, folder.c_str(), watched_events);
        if (wd_ >= 0) {
            folder_ = folder;
            wanted_ = name_of(want);
            return true;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || folder == "/" || folder == ".") return false;
        want = folder;
    }
}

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
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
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
    bool last = folder_of(path_) == folder_;
    if (moved || (seen && !last)) {
        // Watched anew before the caller looks at the path, so that nothing that happens in
        // between is missed.
        if (!watch_nearest()) return false;
        return true;
    }
    return seen;
}

} // namespace host
