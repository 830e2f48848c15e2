// The host's keyboard: standard input, read in the poll loop.
#include "platform/linux/host.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace host {

static vtime activity = 0;

vtime last_activity() {
    return activity;
}

void note_activity(vtime t) {
    activity = std::max(activity, t);
}

// The keyboard of a terminal, while there is one: what a wait of the host's own reads.
static keyboard* typed_on = nullptr;

// Reads never block the machine: each one follows a poll() that found input.
keyboard::keyboard(int fd, bool terminal) : fd_(fd), terminal_(terminal) {
    if (terminal_) typed_on = this;
}

keyboard::~keyboard() {
    if (typed_on == this) typed_on = nullptr;
}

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
            ended_at_ = now;
            translator_.feed("", 0); // whatever was held is complete now
            std::string rest = translator_.take(vpc::never);
            ready_.insert(ready_.end(), rest.begin(), rest.end());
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
    if (ready_.empty() && ended_ && !end_given_ && now >= end_due()) {
        end_given_ = true;
        ready_.insert(ready_.end(), vpc::key_end.begin(), vpc::key_end.end());
    }
    if (ready_.empty()) return false;
    byte = ready_.front();
    peeked_at_ = now;
    return true;
}

static bool ends_the_run(uint8_t scan) {
    return scan == static_cast<uint8_t>(vpc::key_end[1]) ||
           scan == static_cast<uint8_t>(vpc::key_alt_x[1]);
}

void keyboard::take() {
    // END or ALT+X typed: once the program takes it, it ends (the input's own END is not
    // typed, and what the program writes after it still waits for the reader).
    if (!end_given_ && ready_.size() >= 2 && ready_[0] == 0 && ends_the_run(ready_[1]))
        end_typed_ = true;
    ready_.pop_front();
    taken_at_ = peeked_at_;
}

// When the input's END is due: quiet_end after the input ended, the last key was taken and
// the run was last busy with the line.
vtime keyboard::end_due() const {
    return std::max({ended_at_, taken_at_, last_activity()}) + quiet_end;
}

vtime keyboard::next_time() const {
    if (!ready_.empty()) return vpc::never;
    if (ended_ && !end_given_) return end_due();
    return translator_.complete_at();
}

// DOS's keys as they wait: one byte, or 00h and a scan code. The first among them that
// ends the run (END, ALT+X) or, with `ctrl_c`, also Ctrl-C: its name, or "" for none.
static const char* first_ending(const std::deque<uint8_t>& ready, bool ctrl_c) {
    for (size_t i = 0; i < ready.size(); ++i) {
        if (ctrl_c && ready[i] == static_cast<uint8_t>(vpc::key_ctrl_c[0])) return "Ctrl-C";
        if (ready[i] || i + 1 == ready.size()) continue;
        uint8_t scan = ready[++i];
        if (scan == static_cast<uint8_t>(vpc::key_end[1])) return "END";
        if (scan == static_cast<uint8_t>(vpc::key_alt_x[1])) return "ALT+X";
    }
    return "";
}

bool keyboard::ends_run() const {
    return end_typed_ || *first_ending(ready_, false);
}

std::string keyboard::gives_up() const {
    return terminal_ ? first_ending(ready_, true) : "";
}

int poll_with_keys(wait_loop& loop, wait_item& w, int timeout_ms, std::string& given_up) {
    keyboard* keys = typed_on;
    given_up = keys ? keys->gives_up() : "";
    w.got = 0;
    if (!given_up.empty()) return 0;
    std::vector<wait_item> items{w};
    if (keys) keys->add_waits(items);
    std::vector<pollfd> fds;
    for (const wait_item& i : items)
        fds.push_back(poll_entry(i));
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready <= 0) return ready;
    for (size_t i = 0; i < items.size(); ++i)
        items[i].got = ready_of(fds[i].revents);
    if (items.size() > 1 && items[1].got) {
        keys->handle(&items[1], items.size() - 1, loop.now());
        given_up = keys->gives_up();
    }
    w.got = items[0].got;
    return w.got ? 1 : 0;
}

void keyboard::add_waits(std::vector<wait_item>& items) {
    // Keys not yet taken stay in the queue: what waits in the fd can wait there too.
    if (!ended_ && ready_.size() < keys_held) items.push_back(wait_on(fd_, wait_read));
}

void keyboard::handle(const wait_item*, size_t, vtime t) {
    read_input(t);
}

} // namespace host
