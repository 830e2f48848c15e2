/*
 * Console output goes straight to a descriptor, and input bytes are gathered without blocking into
 * a queue that peek looks at and take empties. Terminal input passes through the key translator
 * first, while piped input is queued unchanged. Disk files are plain descriptors owned by the
 * object that open returns. Raw mode keeps the terminal's earlier settings in file-wide state, so
 * that the exit hook and the signal handler can put them back.
 */
#include "platform/vpc/host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vpc {

host_console::host_console(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

// A write may accept only part of the buffer, so this goes on from where it stopped; an
// interrupted call is simply repeated.
static void write_all(int fd, const uint8_t* bytes, size_t n) {
    while (n) {
        ssize_t done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return; // output errors go unreported, as on DOS
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

void host_console::write(const uint8_t* bytes, size_t n) {
    write_all(fd_, bytes, n);
}

void host_console::screen_clear() {
    if (!terminal_) return;
    static const char clear[] = "\x1B[H\x1B[2J"; // cursor home, whole screen erased
    // The size less one leaves out the string's terminating NUL.
    write_all(fd_, reinterpret_cast<const uint8_t*>(clear), sizeof clear - 1);
}

host_keyboard::host_keyboard(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

void host_keyboard::poll(vtime now) {
    while (!ended_) {
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout makes this a look, not a wait.
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error counts as the end of input too; ended_ then keeps END from being queued
        // twice.
        if (n <= 0) {
            ended_ = true;
            translator_.feed("", 0); // whatever was held is complete now
            std::string rest = translator_.take(never);
            ready_.insert(ready_.end(), rest.begin(), rest.end());
            std::string end = key_end;
            ready_.insert(ready_.end(), end.begin(), end.end());
            break;
        }
        std::string bytes(buffer, static_cast<size_t>(n));
        if (!terminal_) {
            ready_.insert(ready_.end(), bytes.begin(), bytes.end());
            continue;
        }
        translator_.feed(bytes, now);
    }
    // An unfinished escape sequence may be held, so the translator is asked again even when no new
    // byte came.
    if (terminal_ && translator_.holding()) {
        std::string keys = translator_.take(now);
        ready_.insert(ready_.end(), keys.begin(), keys.end());
    }
}

bool host_keyboard::peek(vtime now, uint8_t& byte) {
    // The host is asked only once the queued bytes are used up.
    if (ready_.empty()) poll(now);
    if (ready_.empty()) return false;
    byte = ready_.front();
    return true;
}

namespace {
class host_file : public open_file {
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

std::unique_ptr<open_file> host_disk::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<host_file>(fd);
}

static int raw_fd = -1;
static termios saved_mode;

void host_terminal_restore() {
    if (raw_fd >= 0) tcsetattr(raw_fd, TCSAFLUSH, &saved_mode);
}

static void restore_and_die(int sig) {
    host_terminal_restore();
    // With the default action back, raising the signal again ends the process by that signal, so
    // its parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void host_terminal_raw(int fd) {
    // On failure raw_fd stays -1, which makes the restore do nothing.
    if (tcgetattr(fd, &saved_mode) != 0) return;
    raw_fd = fd;
    std::atexit(host_terminal_restore);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, restore_and_die);
    termios raw = saved_mode;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSAFLUSH, &raw);
}

} // namespace vpc
