// The terminal's mode and the process's signals and standard descriptors.
#include "platform/linux/host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/vpc/machine.h"

namespace host {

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
    finish_notices(); // the signal ends linea without its exit handlers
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
    void add_waits(std::vector<wait_item>& items) override {
        items.push_back(wait_on(wake_pipe[0], wait_read));
    }
    void handle(const wait_item*, size_t, vtime) override {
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
    // A file past the size limit (a trace, a redirected output) fails its write instead,
    // as on a full disk: the trace stops and says so, the run goes on.
    std::signal(SIGXFSZ, SIG_IGN);
    static signal_watch watch;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return; // signals then end at once
    loop.add(&watch);
    // Every signal whose default ends the process and that can be caught. Without
    // SA_RESTART: a write or wait that the signal interrupts returns, so that the run can
    // end even while standard output takes nothing.
    struct sigaction a {};
    a.sa_handler = stop_handler;
    sigemptyset(&a.sa_mask);
    for (int sig :
         {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
        sigaction(sig, &a, nullptr);
}

int stop_signal() {
    return caught;
}

} // namespace host
