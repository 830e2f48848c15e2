#include "platform/linux/poll_loop.h"

#include <cerrno>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace host {

static long long monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

pollfd poll_entry(const wait_item& w) {
    short events = 0;
    if (w.want & wait_read) events |= POLLIN;
    if (w.want & wait_write) events |= POLLOUT;
    if (w.want & wait_fin) events |= POLLRDHUP;
    return {static_cast<int>(w.id), events, 0};
}

uint8_t ready_of(short revents) {
    uint8_t got = 0;
    if (revents & (POLLIN | POLLPRI)) got |= ready_read;
    if (revents & POLLOUT) got |= ready_write;
    if (revents & (POLLERR | POLLNVAL)) got |= ready_error;
    if (revents & POLLHUP) got |= ready_hangup;
    if (revents & POLLRDHUP) got |= ready_fin;
    return got;
}

// The sleep's end is a timer on the clock itself: a relative timeout that a stop interrupts
// (SIGSTOP, a debugger) starts again with what was left of it when the process runs again,
// so the sleep would end late by the whole stop.
poll_loop::poll_loop()
    : start_(monotonic_ns()), timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

poll_loop::~poll_loop() {
    if (timer_ >= 0) ::close(timer_);
}

void poll_loop::add(poll_source* s) {
    waits_.add(s);
}

void poll_loop::remove(poll_source* s) {
    waits_.remove(s);
}

void poll_loop::add(live_file* f) {
    waits_.add(f, now());
}

vtime poll_loop::now() {
    return static_cast<vtime>(monotonic_ns() - start_);
}

bool poll_loop::wait_until(vtime until) {
    std::vector<wait_item>& items = waits_.ask();
    fds_.clear();
    for (const wait_item& w : items)
        fds_.push_back(poll_entry(w));
    vtime t = now();
    vtime live_due = waits_.write_live_files(t);
    if (live_due < until) until = live_due; // woken early: the time is not up, nothing came
    timespec timeout{0, 0};
    timespec* wait = &timeout;
    size_t asked = fds_.size();
    if (until == vpc::never) {
        wait = nullptr;
    } else if (until > t && until - t < vpc::sec(86400)) {
        long long end = start_ + static_cast<long long>(until);
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(end / 1000000000LL);
        at.it_value.tv_nsec = static_cast<long>(end % 1000000000LL);
        if (timer_ >= 0 && timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
            fds_.push_back({timer_, POLLIN, 0});
            wait = nullptr;
        }
    }
    if (wait && until > t) { // no timer, or a sleep of a day or more
        vtime d = until - t;
        timeout.tv_sec = static_cast<time_t>(d / vpc::sec(1));
        timeout.tv_nsec = static_cast<long>(d % vpc::sec(1));
    }
    int ready = ppoll(fds_.data(), fds_.size(), wait, nullptr);
    if (ready < 0) return true; // a signal came
    if (fds_.size() > asked) {
        if (fds_.back().revents) --ready; // the timer's own (set again before each wait)
        fds_.pop_back();
    }
    if (ready == 0) return false; // the time is up
    for (size_t i = 0; i < asked; ++i)
        items[i].got = ready_of(fds_[i].revents);
    waits_.hand_out(now());
    return true;
}

} // namespace host
