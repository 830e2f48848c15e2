// The host's console: standard output, and the notices on standard error beside it.
#include "platform/linux/host.h"

#include <cerrno>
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
    write_all(STDOUT_FILENO, line_end, sizeof line_end);
    screen->line_begun();
}

console::console(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {
    if (terminal_) screen = this;
}

console::~console() {
    if (screen == this) screen = nullptr;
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
        write_all(fd_, bytes, n);
        return;
    }
    if (n) mid_line_ = bytes[n - 1] != '\n';
    held_.append(reinterpret_cast<const char*>(bytes), n);
    if (held_.size() >= 4096) flush();
}

void console::flush() {
    if (held_.empty()) return;
    write_all(fd_, reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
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
