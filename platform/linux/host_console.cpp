// The host's console: standard output, and the notices on standard error beside it.
#include "platform/linux/host.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

static void write_all(int fd, const uint8_t* bytes, size_t n) {
    while (n) {
        ssize_t done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return; // output errors go unreported, as on DOS
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

// The console on a terminal, which notices on standard error share when both are the same
// terminal.
static console* screen = nullptr;

static bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return isatty(a) == 1 && isatty(b) == 1 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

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
    write_all(STDERR_FILENO, reinterpret_cast<const uint8_t*>(line.data()), line.size());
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
        fds_.clear();
        fds_.push_back({out_, POLLOUT, 0});
        if (keys_ && !ending) keys_->add_fds(fds_);
        // A signal interrupts poll(); one that came just before it is seen within the
        // timeout.
        int ready = ::poll(fds_.data(), fds_.size(), ending ? ms_until(give_up_at_, now) : 100);
        if (ready > 0 && fds_[0].revents) return true; // room, or an error the write says
        if (ready > 0 && fds_.size() > 1) keys_->handle(fds_.data() + 1, fds_.size() - 1, now);
        if (!ending && keys_ && keys_->ends_run()) give_up_at_ = loop_.now();
    }
}

void session_log::add(const uint8_t* bytes, size_t n) {
    if (!file_->ok()) return;
    file_->buffer().append(reinterpret_cast<const char*>(bytes), n);
    if (file_->buffer().size() >= session_file::block_size) file_->write_out();
}

std::unique_ptr<session_log> open_log(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "LINEA_LOG is empty: it names the file the session is logged to";
        return nullptr;
    }
    auto file = open_session_file(path, "LINEA_LOG", "the log", file_start::append, error);
    return file ? std::make_unique<session_log>(std::move(file)) : nullptr;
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
