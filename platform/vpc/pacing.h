// The pace of a machine that keeps step with the host's clock (the Linux program's): the
// one place that says when the machine must turn to the host, and when it may rest.
//
// The machine runs on its own time, at the modelled cost of each call, and reads the host's
// clock only when it must look at the host. It asks one question: how long may it run
// before it must look? A busy program looks every look_interval of the machine's time (the
// host's input is read, what is held for the terminal and the lines is handed over), so
// what the program writes reaches the host within about a millisecond. A program that polls
// something that cannot change before the machine's next event (Line Status while the
// transmitter is busy, the keyboard with no key, the timer) rests: the machine moves its
// time on to that event, as a CPU halts until its next interrupt, and the host sleeps when
// the machine would run more than `lead` ahead of it. So a stretch of events costs a
// wake-up every few milliseconds, and nothing at all costs none.
//
// What the pacing sees of the program: work (an access with an effect: a write, a read
// that takes or clears something, an interrupt, a DOS call that does something), steady
// reads (the same answer until the next event), and received bytes taken from a card.
// It holds the clock the machine keeps step with, and makes the host's turns on it; the
// machine brings its devices up to the present first, and runs its CPU as the pacing says.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/vpc/clock.h"
#include "platform/vpc/vtime.h"

namespace vpc {

class pacing {
  public:
    // A busy program looks at the host at least this often on the machine's clock.
    static constexpr vtime look_interval = ms(1);
    // How far the machine may run ahead of the host's clock before the host sleeps: the
    // batching of what the program sends and shows. Each wake-up costs the host time in the
    // kernel (the sleep, the switch back, a write to each line), so the lead is long enough
    // that a stream of events costs a wake-up every few milliseconds (docs/benchmarks.md has
    // the figures that chose it). Nothing the program shows waits for the lead: input that
    // comes while the machine is ahead moves the next sleep (input_came); what it sends and
    // shows goes out up to the lead early.
    // On a slow line the lead is a character time of the slowest card (33 ms at 300 baud):
    // the host then wakes once a character, for the byte the far end sent, and what the
    // program does in that character's time (the byte it sends, the one it shows) goes out
    // then. A character time is all that a line that slow can tell apart anyway.
    static constexpr vtime least_lead = ms(12);
    vtime lead() const { return std::max(least_lead, slowest_frame_); }
    // The longest character time of the machine's cards, as their registers now stand.
    void cards_frame(vtime slowest) { slowest_frame_ = slowest; }
    // A poll loop that reads the timer rests at most this long at once: the program watches
    // the time go by (a limit on its wait), and sees it move on in steps this long, shorter
    // than the 27.5 ms in which the timer's count wraps.
    static constexpr vtime timer_step = ms(20);

    // ---- what the program did ----
    void did_work() { ++work_; } // an access with an effect, an interrupt, a DOS call
    // A receiver read that took a byte: the program shows it later, perhaps with no call
    // the machine sees (a block copy into a buffer of its own).
    void took_byte() { ++owed_; }
    void read_timer() { timer_at_work_ = work_ + 1; }

    static constexpr unsigned keyboard_status = 0x10000; // beside the I/O ports

    // A steady read of `what` (a port) at machine time t that gave `answer`: true when the
    // program polls it, having read the same answer a few times over with nothing done
    // since and each time soon after the last (a loop does; a program that reads a register
    // twice on its way does not, and must not be held until the next event for it). A new
    // answer is what the loop waited for: it counts afresh, and the program gets it at once.
    bool polling(unsigned what, vtime t, unsigned answer = 0);
    // A keyboard poll that found no key (say before the call whether bytes were owed then):
    // true when the program has nothing to do. The program shows a byte after it polls the
    // keyboard, so each byte owed keeps one such poll from counting as idle.
    bool keys_idle(bool owed_before);
    // Bytes taken from a card that the program has not shown yet (its next key polls owe them).
    bool owes_bytes() const { return owed_ > 0; }

    // ---- the clock ----
    // Keeps step with c from now on (the Linux program's host clock).
    void use_clock(clock& c) { clock_ = &c; }
    bool on_clock() const { return clock_ != nullptr; }
    vtime host_now() const { return clock_->now(); }
    // A run on virtual time rests through poll loops too when asked (the fuzz runs).
    void set_polls_rest(bool on) { polls_rest_ = on; }
    // Whether a poll loop rests until the next event, or reads on.
    bool polls_rest() const { return clock_ || polls_rest_; }
    // Whether the machine, at machine time now, must look at the host.
    bool must_look(vtime now) const { return clock_ && now >= look_by_; }
    // The host's turn, the machine at `now`: it sleeps until `until` (0: only looks) or until
    // input comes. True when it did; stopped() then says whether the host was gone.
    bool turn_to_host(vtime now, vtime until) {
        vtime before = clock_->now();
        bool came = clock_->wait_until(until);
        vtime after = clock_->now();
        // Gone between the turns (the host's time ran on past the machine's), or in this one
        // (woken well past the time asked for).
        stopped_ = before - host_seen_ > now - machine_seen_ + stop_gap ||
                   (until != never && after > std::max(before, until) + stop_gap);
        host_seen_ = after;
        machine_seen_ = now;
        looked_at_host(now);
        if (came) input_came(now, after);
        return came;
    }

    // ---- a host that was gone ----
    // Host time that passes by more than this beyond the machine's own, in one stretch
    // between two of the host's turns or beyond a sleep's end, is time the host was gone:
    // the process stopped (SIGSTOP and SIGCONT, a debugger, cpulimit) or not run. The
    // machine's clock then moves on to the host's, as an idle CPU's does, instead of
    // replaying that time at the processor's speed (its bytes in a burst past the line's
    // rate, its pauses over at once). Less than this is caught up as before: a burst of at
    // most this much of the line's time.
    static constexpr vtime stop_gap = ms(25);
    // Whether the host was gone up to the last turn, and the host's time when it ended.
    bool stopped() const { return stopped_; }
    vtime host_seen() const { return host_seen_; }
    // The machine moved on to t after a turn that found the host gone: it ran that far.
    void moved_on(vtime t) { machine_seen_ = t; }

    // ---- the question ----
    // The machine time by which the machine must look at the host.
    vtime look_by() const { return look_by_; }
    // It looked (the host's input read, what was held handed over) at machine time t.
    void looked_at_host(vtime t) { look_by_ = t + look_interval; }
    // A poll loop rests until the next event, or a step when it reads the timer.
    vtime rest_end(vtime now, vtime next_event) const;
    // Resting until `next` (nothing happens before), the host's clock at `host`: the host
    // time to sleep until, or 0 to run on. A busy machine that looks at the host asks it with
    // its own time for `next`: the host catches up with a machine that ran more than the lead
    // ahead on the modelled costs, by the same rule. The host catches up with the machine's next
    // event and the machine then runs up to the lead ahead again, so a stretch of events costs a
    // wake-up a lead. After input came while the machine was ahead, the machine may run that
    // much further first and the sleep ends that much sooner: what the input brings about (a
    // received byte shown at its stop bit) is then on time on the host's clock, not late by
    // the lead.
    vtime sleep_until(vtime next, vtime host);
    // The host slept through part of a rest that lasts until `end`, the machine at `now`, and
    // woke at `host` (its time up, or input came): the machine time the CPU has idled on to
    // meanwhile. An idle CPU's time passes too: a machine left behind by a long sleep would
    // run what comes next at catch-up speed, and a pause after it would be over at once on
    // the host's clock.
    static vtime woke(vtime now, vtime end, vtime host) {
        return std::max(now, std::min(end, host));
    }
    // The same after a turn on the clock. The host has just looked: the next look is due a
    // look's interval after the machine meets it, not at once (a second poll() with nothing
    // new to find, on every wake-up).
    vtime wake(vtime now, vtime end) {
        vtime met = woke(now, end, host_now());
        looked_at_host(met);
        return met;
    }
    // A rest ran the machine on to `now`, the host at `host`. Ahead of the host, or behind by
    // less than a look's interval (woken a little late), the machine sleeps (and the host gets
    // its turn) before it is more than the lead ahead: no look is due meanwhile, nor when the
    // rest ends at the event (a look there, the host's time hardly moved since the last, would
    // find nothing, and its catching up would skip what input that came while the machine was
    // ahead makes up for).
    void rested_to(vtime now, vtime host) {
        if (now + look_interval >= host) looked_at_host(now);
    }
    // The host brought input while the machine was at `now` and the host at `host`.
    void input_came(vtime now, vtime host) {
        early_ = now > host ? std::min(now - host, lead()) : 0;
    }

  private:
    // How soon one read of a loop follows the last, and how many it takes to be a loop.
    static constexpr vtime loop_span = us(100);
    static constexpr unsigned loop_reads = 3;

    struct seen {
        unsigned what;
        uint64_t work;
        vtime at;
        unsigned answer;
        unsigned repeats;
    };
    // How many times `what` was read again with the same answer and no work between (0: the
    // first time).
    unsigned repeats(unsigned what, vtime t, vtime span, unsigned answer);
    uint64_t work_ = 1;
    uint64_t timer_at_work_ = 0; // work_ + 1 when the timer was read since the last work
    uint64_t owed_ = 0;
    static constexpr unsigned slots = 4;
    seen seen_[slots] = {};
    unsigned next_slot_ = 0, last_ = 0;
    vtime look_by_ = 0;
    vtime early_ = 0;
    vtime slowest_frame_ = 0;
    clock* clock_ = nullptr;
    bool polls_rest_ = false;
    vtime host_seen_ = 0, machine_seen_ = 0; // both clocks at the end of the last turn
    bool stopped_ = false;
};

} // namespace vpc
