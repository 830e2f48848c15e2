#include "platform/linux/poll_loop.h"

#include <algorithm>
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
    sources_.push_back(s);
}

void poll_loop::remove(poll_source* s) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

void poll_loop::add(live_file* f) {
    live_.push_back({f, now()});
}

vtime poll_loop::write_live_files(vtime t) {
    vtime due = vpc::never;
    for (live& l : live_) {
        if (!l.file->holding()) continue;
        if (t - l.written >= live_interval) {
            l.file->write_out();
            l.written = t;
            if (!l.file->holding()) continue;
        }
        due = std::min(due, l.written + live_interval);
    }
    return due;
}

vtime poll_loop::now() {
    return static_cast<vtime>(monotonic_ns() - start_);
}

bool poll_loop::wait_until(vtime until) {
    items_.clear();
    fds_.clear();
    counts_.clear();
    asked_ = sources_; // a handler may remove its source; the copy keeps its room, no allocation
    for (poll_source* s : asked_)
        s->send_held();
    for (poll_source* s : asked_) {
        size_t before = items_.size();
        s->add_waits(items_);
        counts_.push_back(items_.size() - before);
    }
    for (const wait_item& w : items_)
        fds_.push_back(poll_entry(w));
    vtime t = now();
    vtime live_due = write_live_files(t);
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
        items_[i].got = ready_of(fds_[i].revents);
    t = now();
    size_t at = 0;
    for (size_t i = 0; i < asked_.size(); ++i) {
        bool any = false;
        for (size_t j = 0; j < counts_[i]; ++j)
            any = any || items_[at + j].got;
        if (any && std::find(sources_.begin(), sources_.end(), asked_[i]) != sources_.end())
            asked_[i]->handle(items_.data() + at, counts_[i], t);
        at += counts_[i];
    }
    return true;
}

} // namespace host
