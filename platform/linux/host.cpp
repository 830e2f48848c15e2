#include "platform/linux/host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/vpc/machine.h"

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

void console::write(const uint8_t* bytes, size_t n) {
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
    mid_line_ = false;
}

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

void standard_descriptors() {
    // A descriptor 0-2 closed at start would be the next one opened: a line's socket would
    // become standard output, or the keyboard would read the far end's bytes.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int null = ::open("/dev/null", fd ? O_WRONLY : O_RDONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
}

static int raw_fd = -1;
static termios saved_mode, raw_mode;

void terminal_restore() {
    if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &saved_mode);
}

// Stopped (SIGTSTP), the shell gets its terminal back as it gave it; continued in the
// foreground (SIGCONT), linea takes its raw mode again. In the background it leaves the
// terminal alone until a later SIGCONT finds it in the foreground.
static void raw_again(int) {
    int saved = errno;
    if (raw_fd >= 0 && tcgetpgrp(raw_fd) == getpgrp()) tcsetattr(raw_fd, TCSANOW, &raw_mode);
    errno = saved;
}

static void stop_restored(int) {
    int saved = errno;
    terminal_restore();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP); // stopped here until SIGCONT
    std::signal(SIGTSTP, stop_restored);
    errno = saved;
}

void terminal_raw(int fd) {
    if (tcgetattr(fd, &saved_mode) != 0) return;
    raw_fd = fd;
    std::atexit(terminal_restore);
    raw_mode = saved_mode;
    cfmakeraw(&raw_mode);
    raw_mode.c_cc[VMIN] = 1;
    raw_mode.c_cc[VTIME] = 0;
    struct sigaction a {};
    a.sa_flags = SA_RESTART;
    sigemptyset(&a.sa_mask);
    a.sa_handler = raw_again;
    sigaction(SIGCONT, &a, nullptr);
    a.sa_handler = stop_restored;
    sigaction(SIGTSTP, &a, nullptr);
    tcsetattr(fd, TCSAFLUSH, &raw_mode);
}

void die_of(int sig) {
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    _exit(128 + sig); // a signal the process blocks
}

static volatile sig_atomic_t caught = 0;
static int wake_pipe[2] = {-1, -1};

static void stop_handler(int sig) {
    if (caught) {
        // The run did not stop for the first one: end now (tcsetattr is safe here).
        if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &saved_mode);
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    caught = sig;
    int saved = errno;
    char byte = 0;
    if (::write(wake_pipe[1], &byte, 1) < 0) {
    } // a full pipe already wakes the loop
    errno = saved;
}

namespace {
// The pipe's read end in the poll loop: a signal makes it readable, and the run stops.
class signal_watch : public poll_source {
  public:
    void add_fds(std::vector<pollfd>& fds) override { fds.push_back({wake_pipe[0], POLLIN, 0}); }
    void handle(const pollfd*, size_t, vtime) override {
        char buffer[64];
        while (::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (!caught || stopped_) return;
        stopped_ = true;
        throw vpc::run_stop(vpc::ending::host_stop, "ended by a signal");
    }

  private:
    bool stopped_ = false;
};
} // namespace

void catch_stop_signals(poll_loop& loop) {
    static signal_watch watch;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return; // signals then end at once
    loop.add(&watch);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        std::signal(sig, stop_handler);
}

int stop_signal() {
    return caught;
}

} // namespace host
