#include "platform/vpc/pacing.h"

#include <algorithm>

namespace vpc {

unsigned pacing::repeats(unsigned what, vtime t, vtime span, unsigned answer) {
    // A poll loop reads the same thing over and over: the slot it read last is looked at first.
    for (unsigned k = 0; k < slots; ++k) {
        seen& s = seen_[(last_ + k) % slots];
        if (s.work == 0 || s.what != what) continue;
        last_ = (last_ + k) % slots;
        bool again = s.work == work_ && t - s.at <= span && s.answer == answer;
        s.repeats = again ? s.repeats + 1 : 0;
        s.work = work_;
        s.at = t;
        s.answer = answer;
        return s.repeats;
    }
    // A few reads are remembered: a poll loop reads one or two things over and over.
    seen_[next_slot_] = {what, work_, t, answer, 0};
    last_ = next_slot_;
    next_slot_ = (next_slot_ + 1) % slots;
    return 0;
}

bool pacing::polling(unsigned what, vtime t, unsigned answer) {
    return repeats(what, t, loop_span, answer) + 1 >= loop_reads;
}

bool pacing::keys_idle(bool owed_before) {
    // However long apart: a key loop may spend a while on what it shows between polls.
    bool again = repeats(keyboard_status, 0, never, 0) > 0;
    if (owed_before) {
        --owed_;
        return false;
    }
    return again;
}

vtime pacing::rest_end(vtime now, vtime next_event) const {
    if (timer_at_work_ == work_ + 1 && next_event > now + timer_step) return now + timer_step;
    return next_event;
}

vtime pacing::sleep_until(vtime next, vtime host) {
    // After input came while the machine was ahead, it runs that much further before the host
    // sleeps: the machine took the input up only where it was, so what it brings about is
    // that much later on the machine's clock, and a sleep at the usual lead would come between
    // the input and what it shows (a received byte shown late by the lead).
    if (next <= host + lead() + early_) return 0;
    vtime until = next - early_;
    early_ = 0;
    return until;
}

} // namespace vpc
