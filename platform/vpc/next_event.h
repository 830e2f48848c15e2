// When the board next does something by itself. Each source of events (the timer, a card,
// the keyboard, the callbacks, the run's end) keeps the time of its own next event and
// moves it as it changes; the board's next event is the earliest of them, kept up to date
// by the moves (QEMU's timers work so: a device moves its own). A move that leaves the
// earliest unknown (the source that was first went later) has it worked out again from
// every source the next time it is asked for.
#pragma once

#include "platform/vpc/vtime.h"

namespace vpc {

class earliest_event {
  public:
    // The earliest next event, when known (0: to be worked out again).
    vtime known() const { return known_; }
    void is(vtime t) { known_ = t; }
    void unknown() { known_ = 0; }
    // A source's next event moved from `was` to `now`.
    void moved(vtime was, vtime now) {
        if (now < known_)
            known_ = now;
        else if (was <= known_ && now != was)
            known_ = 0;
    }

  private:
    vtime known_ = 0;
};

// A source's next event (never: none), told to the earliest it counts in.
class event_slot {
  public:
    vtime at() const { return at_; }
    void count_in(earliest_event* e) {
        to_ = e;
        if (to_) to_->moved(never, at_);
    }
    void move(vtime t) {
        if (t == at_) return;
        if (to_) to_->moved(at_, t);
        at_ = t;
    }

  private:
    vtime at_ = never;
    earliest_event* to_ = nullptr;
};

} // namespace vpc
