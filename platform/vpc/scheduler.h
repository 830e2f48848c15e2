// Time on the virtual PC: the present, the callbacks a test set on it, the run's limit, and
// when the board next does something by itself.
//
// Most primitive calls come and go with nothing happening meanwhile: a poll loop makes
// thousands between two events. The scheduler keeps the earliest of the board's next events
// (next_event.h: each source moves its own), and a call that ends before it, with no
// interrupt to take, only moves the time on: the devices catch up when the program next
// reaches one. Only in a run of the program, where nothing but the program and the
// callbacks touches the machine: a test that calls the primitives itself may script a far
// end between two calls. What the world outside does (a test's callback, the host's turn)
// may change any source: the earliest is worked out again after it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>

#include "platform/vpc/next_event.h"
#include "platform/vpc/vtime.h"

namespace vpc {

class machine;

class scheduler {
  public:
    using hook = std::function<void(machine&)>;

    scheduler() { first_hook_.count_in(&earliest_); }
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    vtime now() const { return now_; }
    // The present moves on to t (never back).
    void reach(vtime t) {
        if (t > now_) now_ = t;
    }

    // ---- the board's next event ----
    // What the sources' slots count in.
    earliest_event* events() { return &earliest_; }
    // The world outside acted (a test's callback, the host's turn): any source may have
    // changed, the earliest is worked out again.
    void outside_acted() { earliest_.unknown(); }
    // Whether a call that ends at target may only move the time: nothing happens by itself
    // before then and no callback is due.
    bool nothing_due_by(vtime target) const {
        return in_run_ && target < earliest_.known() && !hook_due(target);
    }
    // The time moved on to target with the devices left behind (nothing happens on the way).
    void skip_to(vtime target) {
        now_ = target;
        behind_ = true;
    }
    bool devices_behind() const { return behind_; }
    void caught_up() { behind_ = false; }
    // Worked out again from every source: nothing happens before next.
    void next_event_is(vtime next) { earliest_.is(next); }
    // The next event as the sources' moves keep it (0: not known).
    vtime next_event_if_known() const { return in_run_ ? earliest_.known() : 0; }
    bool in_run() const { return in_run_; } // only the program and the callbacks touch it

    // ---- callbacks at a virtual time (between two primitive calls once it is reached) ----
    void at(vtime t, hook fn) {
        hooks_.insert({t, std::move(fn)});
        first_hook_.move(hooks_.begin()->first);
    }
    bool hook_due(vtime t) const { return first_hook_.at() <= t; }
    vtime next_hook() const { return first_hook_.at(); }
    // The first callback, taken off the list (one is due: hook_due(now())).
    hook take_due() {
        hook fn = std::move(hooks_.begin()->second);
        hooks_.erase(hooks_.begin());
        first_hook_.move(hooks_.empty() ? never : hooks_.begin()->first);
        return fn;
    }

    // ---- a run ----
    // A run begins at the present; `program_only`: nothing but the program and the callbacks
    // touches the machine meanwhile (the fast path is on).
    void begin_run(bool program_only) {
        earliest_.unknown(); // the run's end is new, the cards and keys scripted anew
        in_run_ = program_only;
        run_start_ = now_;
    }
    void end_run() {
        earliest_.unknown();
        in_run_ = false;
        run_start_ = now_; // what a test does after the run has limits of its own
    }
    // The run's limits (off behind a clock: the host gives its own).
    void limits_off() {
        earliest_.unknown();
        limits_on_ = false;
    }
    bool limits_on() const { return limits_on_; }
    // The last moment of a run allowed `limit` of virtual time.
    vtime deadline(vtime limit) const { return limits_on_ ? run_start_ + limit : never; }
    // When the board next does something by itself, given its devices' next event: a
    // callback, the devices, or the moment past the deadline that ends the run.
    vtime next_event(vtime devices, vtime limit) const {
        vtime e = std::min(devices, next_hook());
        vtime d = deadline(limit);
        if (d != never) e = std::min(e, d + 1);
        return e;
    }

  private:
    vtime now_ = 0;
    earliest_event earliest_;
    bool behind_ = false, in_run_ = false;
    std::multimap<vtime, hook> hooks_;
    event_slot first_hook_{}; // asked at every call: kept, not looked up
    vtime run_start_ = 0;
    bool limits_on_ = true;
};

} // namespace vpc
