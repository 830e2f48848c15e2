// The host's clock and the one place linea sleeps: poll() on the keyboard and on the lines'
// descriptors until the machine's next event (tio's socket_add_fds/socket_handle_input,
// picocom's loop: several descriptors, one wait).
//
// Whatever has descriptors (the keyboard, each line) is a poll_source: before each wait it
// says what to wait for, after it it handles what came. A source must take what made its
// descriptor ready (read it, or stop asking for it), or the loop would not sleep again.
#pragma once

#include <cstddef>
#include <poll.h>
#include <vector>

#include "platform/vpc/clock.h"

namespace host {

using vpc::vtime;

class poll_source {
  public:
    virtual ~poll_source() = default;
    // Appends the descriptors to wait on, with the events wanted (none: nothing now).
    virtual void add_fds(std::vector<pollfd>& fds) = 0;
    // After the wait: the entries this source appended, revents filled in, at time t.
    virtual void handle(const pollfd* fds, size_t n, vtime t) = 0;
    // Before the wait: what the source holds for its far end goes out (a line gathers what
    // the card sends between two of the host's turns into one write).
    virtual void send_held() {}
};

// A file the host writes as the session runs (the trace, the session log). What it holds
// goes out at the host's first turn a second after it last went out; the host wakes for it
// then rather than sleep on with it held, so the file is never more than a second behind.
class live_file {
  public:
    virtual ~live_file() = default;
    virtual bool holding() const = 0; // something is not in the file yet
    virtual void write_out() = 0;
};

// CLOCK_MONOTONIC since the loop was made, and the wait.
class poll_loop : public vpc::clock {
  public:
    poll_loop();
    ~poll_loop() override;
    poll_loop(const poll_loop&) = delete;
    poll_loop& operator=(const poll_loop&) = delete;
    void add(poll_source* s);
    void remove(poll_source* s);
    void add(live_file* f);
    vtime now() override;
    bool wait_until(vtime until) override;
    static constexpr vtime live_interval = vpc::sec(1);

  private:
    vtime write_live_files(vtime t); // the host time the next one is due, or never

    struct live {
        live_file* file;
        vtime written;
    };
    long long start_;
    int timer_; // timerfd: the sleep's end on the clock (-1: a relative timeout instead)
    std::vector<live> live_;
    std::vector<poll_source*> sources_, asked_;
    std::vector<pollfd> fds_;
    std::vector<size_t> counts_;
};

} // namespace host
