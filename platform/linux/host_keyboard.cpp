// The host's keyboard: standard input, read in the poll loop.
#include "platform/linux/host.h"

#include <cerrno>
#include <unistd.h>

namespace host {

// Reads never block the machine: each one follows a poll() that found input.
keyboard::keyboard(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

// At most this many keys wait: past it the input stays in the descriptor, and a writer
// faster than the line (a paste, /dev/zero, `yes`) is held back by the pipe, not by memory.
static const size_t keys_held = 4096;

void keyboard::read_input(vtime now) {
    while (!ended_ && ready_.size() < keys_held) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            translator_.feed("", 0); // whatever was held is complete now
            std::string rest = translator_.take(vpc::never);
            ready_.insert(ready_.end(), rest.begin(), rest.end());
            ready_.insert(ready_.end(), vpc::key_end.begin(), vpc::key_end.end());
            break;
        }
        std::string bytes(buffer, static_cast<size_t>(n));
        std::string keys;
        if (terminal_) {
            translator_.feed(bytes, now);
            keys = translator_.take(now); // a sequence cut by the read stays held
        } else {
            keys = dos_keys_for_bytes(bytes);
        }
        ready_.insert(ready_.end(), keys.begin(), keys.end());
    }
}

// What the fd holds is read in the poll loop (which the machine also runs every millisecond
// or so while the program is busy), never here: a key poll costs no system call.
bool keyboard::peek(vtime now, uint8_t& byte) {
    if (ready_.empty() && translator_.holding()) {
        std::string keys = translator_.take(now);
        ready_.insert(ready_.end(), keys.begin(), keys.end());
    }
    if (ready_.empty()) return false;
    byte = ready_.front();
    return true;
}

vtime keyboard::next_time() const {
    return ready_.empty() ? translator_.complete_at() : vpc::never;
}

void keyboard::add_fds(std::vector<pollfd>& fds) {
    // Keys not yet taken stay in the queue: what waits in the fd can wait there too.
    if (!ended_ && ready_.size() < keys_held) fds.push_back({fd_, POLLIN, 0});
}

void keyboard::handle(const pollfd*, size_t, vtime t) {
    read_input(t);
}

} // namespace host
