// The host's console: standard output, and the notices on standard error beside it.
#include "platform/linux/host.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// The console on a terminal, which notices on standard error share when both are the same
// terminal.
static console* screen = nullptr;

static bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return isatty(a) == 1 && isatty(b) == 1 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

static int writer_for(int fd);

namespace {
// Standard error as the notices reach it: written without blocking, as standard output is
// (on a description of its own when the one given blocks; a socket with MSG_DONTWAIT), so
// that a reader that stops, or a pipe nobody reads, cannot stop the program. What the
// descriptor does not take at once waits, whole lines up to `kept` bytes, and goes out when
// poll() says it may; a notice past that is dropped and counted, and once all that waited
// has gone out, one more says how many were. At the end what still waits gets end_wait_ms.
class notice_writer : public poll_source {
  public:
    static constexpr size_t kept = 65536;
    static constexpr int end_wait_ms = 300;

    void say(const std::string& line); // one whole line
    // How many notices were dropped, once all that waited has gone out (0: none, or not
    // yet); said so, the count starts again.
    size_t dropped_once_out();
    // What still waits, given end_wait_ms to go out.
    void finish();

    void add_waits(std::vector<wait_item>& items) override {
        if (!held_.empty()) items.push_back(wait_on(fd_, wait_write));
    }
    void handle(const wait_item*, size_t, vtime) override;

  private:
    void open();
    size_t put(const char* bytes, size_t n);
    void write_out() { held_.erase(0, put(held_.data(), held_.size())); }

    int fd_ = STDERR_FILENO;
    bool opened_ = false, socket_ = false;
    std::string held_;
    size_t dropped_ = 0;
};

notice_writer notices;

void say_dropped() {
    if (size_t n = notices.dropped_once_out())
        report("standard error took nothing for a while: " + std::to_string(n) +
               (n == 1 ? " notice was" : " notices were") + " dropped");
}

void notice_writer::open() {
    if (opened_) return;
    opened_ = true;
    fd_ = writer_for(STDERR_FILENO);
    struct stat st;
    socket_ = fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
    std::atexit([] { notices.finish(); }); // every return from main
}

// As much of the bytes as the descriptor takes now; an error takes them all, unreported as
// on DOS.
size_t notice_writer::put(const char* bytes, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        ssize_t done = socket_ ? ::send(fd_, bytes + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : ::write(fd_, bytes + sent, n - sent);
        if (done > 0) {
            sent += static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return n;
    }
    return sent;
}

void notice_writer::say(const std::string& line) {
    open();
    write_out();
    if (held_.empty()) say_dropped(); // before the next, now that it can be written
    if (held_.empty())
        held_.assign(line, put(line.data(), line.size()), std::string::npos);
    else if (held_.size() + line.size() <= kept)
        held_ += line;
    else
        ++dropped_;
}

size_t notice_writer::dropped_once_out() {
    if (!held_.empty() || !dropped_) return 0;
    size_t n = dropped_;
    dropped_ = 0;
    return n;
}

void notice_writer::handle(const wait_item*, size_t, vtime) {
    write_out();
    say_dropped();
}

void notice_writer::finish() {
    for (int waited = 0; waited < end_wait_ms && !held_.empty(); waited += 10) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 10) > 0) write_out();
        say_dropped();
    }
}
} // namespace

void report(const std::string& text) {
    bool terminal = isatty(STDERR_FILENO) == 1;
    std::string line;
    if (screen && same_terminal(STDOUT_FILENO, STDERR_FILENO)) {
        screen->flush(); // the notice comes after what the program wrote before it
        if (screen->mid_line()) line = "\r\n";
        screen->line_begun();
    }
    // A terminal in raw mode does not turn LF into CR LF: a line said mid-run (a line that
    // failed, a peer that came or went) starts at the left margin all the same.
    line += "linea: " + text + (terminal ? "\r\n" : "\n");
    notices.say(line);
}

void notices_in(poll_loop& loop) {
    loop.add(&notices);
}

void finish_notices() {
    notices.finish();
}

void end_on_fresh_line() {
    if (!screen) return;
    screen->flush();
    if (!screen->mid_line()) return;
    static const uint8_t line_end[] = {'\r', '\n'};
    screen->put(line_end, sizeof line_end);
    screen->line_begun();
}

// A description of standard output's file of its own, without blocking, so that a write
// never stops the program: the one it was given blocks (and is shared with the shell,
// whose flags are not ours to change). A file on disk never blocks, a socket cannot be
// opened again: those are written as they are.
static int writer_for(int fd) {
    int flags = fcntl(fd, F_GETFL);
    struct stat st;
    if (flags < 0 || (flags & O_NONBLOCK) || fstat(fd, &st) != 0) return fd;
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return fd;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat again;
    if (own >= 0 && fstat(own, &again) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino && again.st_rdev == st.st_rdev)
        return own;
    if (own >= 0) ::close(own);
    return fd;
}

console::console(int fd, poll_loop& loop)
    : fd_(fd), out_(writer_for(fd)), loop_(loop), terminal_(isatty(fd) == 1) {
    if (terminal_) screen = this;
}

console::~console() {
    if (screen == this) screen = nullptr;
    if (out_ != fd_) ::close(out_);
}

void console::put(const uint8_t* bytes, size_t n) {
    while (n) {
        ssize_t done = ::write(out_, bytes, n);
        if (done > 0) {
            note_activity(loop_.now());
            bytes += done;
            n -= static_cast<size_t>(done);
            continue;
        }
        // Interrupted (a blocking descriptor, by a signal) or full: wait for room.
        if (done < 0 && (errno == EINTR || errno == EAGAIN) && wait_for_room()) continue;
        return; // output errors go unreported, as on DOS; what cannot wait is dropped
    }
}

static int ms_until(vtime t, vtime now) {
    return t <= now ? 0 : static_cast<int>((t - now + vpc::ms(1) - 1) / vpc::ms(1));
}

// True when the descriptor may take bytes again; false when the run is ending and what it
// does not take is to be dropped.
bool console::wait_for_room() {
    for (;;) {
        vtime now = loop_.now();
        if (give_up_at_ == vpc::never && stop_signal()) give_up_at_ = now + stop_wait;
        bool ending = give_up_at_ != vpc::never;
        if (ending && now >= give_up_at_) return false;
        items_.clear();
        items_.push_back(wait_on(out_, wait_write));
        if (keys_ && !ending) keys_->add_waits(items_);
        fds_.clear();
        for (const wait_item& w : items_)
            fds_.push_back(poll_entry(w));
        // A signal interrupts poll(); one that came just before it is seen within the
        // timeout.
        int ready = ::poll(fds_.data(), fds_.size(), ending ? ms_until(give_up_at_, now) : 100);
        if (ready > 0 && fds_[0].revents) return true; // room, or an error the write says
        for (size_t i = 0; i < fds_.size(); ++i)
            items_[i].got = ready_of(fds_[i].revents);
        if (ready > 0 && items_.size() > 1)
            keys_->handle(items_.data() + 1, items_.size() - 1, now);
        if (!ending && keys_ && keys_->ends_run()) give_up_at_ = loop_.now();
    }
}

void console::write(const uint8_t* bytes, size_t n) {
    if (log_) log_->add(bytes, n);
    if (!terminal_) {
        put(bytes, n);
        return;
    }
    if (n) mid_line_ = bytes[n - 1] != '\n';
    held_.append(reinterpret_cast<const char*>(bytes), n);
    if (held_.size() >= 4096) flush();
}

void console::flush() {
    if (held_.empty()) return;
    put(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.clear();
}

void console::screen_clear() {
    if (!terminal_) return;
    static const char clear[] = "\x1B[H\x1B[2J"; // cursor home, whole screen erased
    held_ += clear;
    if (log_) log_->add(reinterpret_cast<const uint8_t*>(clear), sizeof clear - 1);
    mid_line_ = false;
}

} // namespace host
