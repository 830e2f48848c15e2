// The host's clock and the one place linea sleeps: poll() on the keyboard's and the lines'
// descriptors until the machine's next event (tio's socket_add_fds/socket_handle_input,
// picocom's loop: several descriptors, one wait). The sources say what they wait for in
// wait items (platform/host/wait.h), which are poll()'s entries here.
#pragma once

#include <cstddef>
#include <poll.h>
#include <vector>

#include "platform/host/wait.h"
#include "platform/vpc/clock.h"

namespace host {

// A wait item as poll()'s entry, and poll()'s revents as the item's got.
pollfd poll_entry(const wait_item& w);
uint8_t ready_of(short revents);

// CLOCK_MONOTONIC since the loop was made, and the wait.
class poll_loop : public wait_loop {
  public:
    poll_loop();
    ~poll_loop() override;
    poll_loop(const poll_loop&) = delete;
    poll_loop& operator=(const poll_loop&) = delete;
    void add(poll_source* s) override;
    void remove(poll_source* s) override;
    void add(live_file* f) override;
    vtime now() override;
    bool wait_until(vtime until) override;
    static constexpr vtime live_interval = wait_sources::live_interval;

  private:
    long long start_;
    int timer_; // timerfd: the sleep's end on the clock (-1: a relative timeout instead)
    wait_sources waits_;
    std::vector<pollfd> fds_;
};

} // namespace host
