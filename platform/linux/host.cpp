#include "platform/linux/host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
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

void report(const std::string& text) {
    // A terminal in raw mode does not turn LF into CR LF: a line said mid-run (a line that
    // failed, a peer that came or went) starts at the left margin all the same.
    std::string line = "linea: " + text + (isatty(STDERR_FILENO) == 1 ? "\r\n" : "\n");
    write_all(STDERR_FILENO, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

console::console(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

void console::write(const uint8_t* bytes, size_t n) {
    if (!terminal_) {
        write_all(fd_, bytes, n);
        return;
    }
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
}

// Reads never block the machine: each one follows a poll() that found input.
keyboard::keyboard(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

void keyboard::read_input(vtime now) {
    while (!ended_) {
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
        if (!terminal_) {
            std::string keys = dos_keys_for_bytes(bytes);
            ready_.insert(ready_.end(), keys.begin(), keys.end());
            continue;
        }
        translator_.feed(bytes, now);
    }
    if (terminal_ && translator_.holding()) {
        std::string keys = translator_.take(now);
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
    if (!ended_ && ready_.size() < 4096) fds.push_back({fd_, POLLIN, 0});
}

void keyboard::handle(const pollfd*, size_t, vtime t) {
    read_input(t);
}

namespace {
class host_file : public vpc::open_file {
  public:
    explicit host_file(int fd) : fd_(fd) {}
    ~host_file() override { ::close(fd_); }
    int read(uint8_t* buffer, uint16_t n) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, n);
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? -1 : static_cast<int>(got);
        }
    }

  private:
    int fd_;
};
} // namespace

std::unique_ptr<vpc::open_file> disk::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<host_file>(fd);
}

static int raw_fd = -1;
static termios saved_mode;

void terminal_restore() {
    if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &saved_mode);
}

static void restore_and_die(int sig) {
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void terminal_raw(int fd) {
    if (tcgetattr(fd, &saved_mode) != 0) return;
    raw_fd = fd;
    std::atexit(terminal_restore);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        std::signal(sig, restore_and_die);
    termios raw = saved_mode;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSAFLUSH, &raw);
}

} // namespace host
