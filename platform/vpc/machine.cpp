#include "platform/vpc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>

namespace vpc {

// ---- building ----

machine::machine()
    : board_(
          {*this, sched_, cpu_, bus_, pace_, rec_, recording_, cost, dos_setup, trace_, cpu_.ax}),
      dos_(keys, files) {
    bus_.record_into(&rec_.ports);
    bios_.count_next_event_in(sched_.events());
    dos_.count_next_event_in(sched_.events());
    dos_.program_started(vectors_);
}

machine::~machine() {
    if (the_machine == this) the_machine = nullptr;
}

uart& machine::add_uart(uint16_t base, int irq, chip type) {
    if (irq != -1 && !irq_on_bus(irq)) throw std::invalid_argument("no bus line for that IRQ");
    if (bus_.card_at(base)) throw std::invalid_argument("two cards at one address");
    catch_up_devices();
    auto card = std::make_unique<uart>(base, irq, type);
    card->set_trace(trace_);
    card->advance_to(sched_.now());
    card->count_next_event_in(sched_.events());
    uart& u = bus_.add_card(std::move(card));
    u.observer.sent = [this, base](const wire_char& c) {
        if (recording_) rec_.wire.push_back({base, c});
    };
    u.observer.modem_control = [this, base](vtime t, uint8_t mcr, bool dtr, bool rts) {
        if (recording_) rec_.mcr_changes.push_back({t, base, mcr, dtr, rts});
    };
    if (recording_) rec_.mcr_changes.push_back({sched_.now(), base, 0, false, false});
    return u;
}

uart& machine::uart_at(uint16_t base) {
    for (auto& u : bus_.cards())
        if (u->base() == base) return *u;
    throw std::invalid_argument("no card at that address");
}

void machine::set_trace(trace_probe* probe) {
    trace_ = probe;
    for (auto& u : bus_.cards())
        u->set_trace(probe);
    cpu_.set_trace(probe);
}

// ---- configuration ----

void machine::enable_timer_tick(bool on) {
    catch_up_devices();
    bios_.set_tick(on, sched_.now());
    if (!on) bus_.set_board_line(0, false);
}

void machine::ctrl_break_at(vtime t) {
    at_time(t, [](machine& m) { m.ctrl_break(); });
}

void machine::redirect_stdout(bool redirected) {
    dos_.set_console(
        std::make_unique<quiet_console>(redirected ? quiet_console::file : quiet_console::device));
}

void machine::set_keyboard(std::unique_ptr<keyboard_device> k) {
    dos_.set_keyboard(std::move(k), sched_.now());
}

// ---- a run ----

void machine::begin_run(bool program_only) {
    sched_.begin_run(program_only);
    look_at_far_ends(); // what a test scripted for the present before the run
    run_calls_start_ = calls_;
    cpu_.reset();
    dos_.program_started(vectors_);
}

void machine::end_run(ending how) {
    catch_up_devices(); // a test reads the cards after the run
    sched_.end_run();
    cpu_.reset();
    dos_.program_ended(vectors_);
    run_calls_start_ = calls_;
    board_.note(std::string("run ") + ending_name(how));
}

// ---- time ----

void machine::use_clock(clock& c) {
    pace_.use_clock(c);
    sched_.limits_off();
    look_at_host();
}

vtime machine::next_event_time() const {
    vtime e = bios_.next_edge();
    for (const uart* u : bus_.busy()) {
        vtime c = u->next_event();
        if (c < e) e = c;
    }
    return board_next_event(e);
}

// The board's next event, given the earliest of its timer's and its cards'.
vtime machine::board_next_event(vtime devices) const {
    vtime k = dos_.keyboard().next_time();
    if (k != never && k > sched_.now() && k < devices) devices = k;
    return sched_.next_event(devices, limit.time);
}

vtime machine::upcoming_event() const {
    vtime known = sched_.next_event_if_known();
    return known ? known : next_event_time();
}

// Ends the run (out of the hot paths: sanitize.h).
LINEA_COLD static void stop(ending how, const char* why) {
    throw run_stop(how, why);
}

// The timer's IRQ 0 edges up to t, the cards kept in step with them.
void machine::advance_timer(vtime t) {
    while (bios_.next_edge() <= t) {
        vtime edge = bios_.next_edge();
        for (uart* u : bus_.busy())
            u->advance_to(edge);
        sched_.reach(edge);
        bus_.set_board_line(0, !bus_.board_line(0));
        bios_.edge_passed();
        bus_.update_lines();
    }
}

void machine::advance_devices(vtime t) {
    sched_.caught_up();
    if (t > deadline()) {
        if (deadline() > sched_.now()) advance_devices(deadline());
        stop(ending::time_limit, "the run went past its limit of virtual time");
    }
    advance_timer(t);
    vtime next = bios_.next_edge();
    for (uart* u : bus_.busy()) {
        vtime c = u->advance_to(t);
        if (c < next) next = c;
    }
    sched_.reach(t);
    bus_.update_lines();
    // What the devices found on the way is the next event; the sources move it from here.
    sched_.next_event_is(board_next_event(next));
}

// The cards brought up to the present after calls that only moved the time. Those calls
// all ended before the next event, and whatever changes what a device will do catches the
// devices up first: nothing happened meanwhile, so only the cards' clocks move (the timer
// keeps none of its own between its edges).
void machine::catch_up_devices() {
    if (!sched_.devices_behind()) return;
    sched_.caught_up();
    for (uart* u : bus_.busy())
        u->skip_to(sched_.now());
}

// The CPU with nothing to do but take interrupts (when its flag lets it) until target. The
// last stretch, with no event in it, only moves the time, and the calls that follow may too
// until the next event.
void machine::idle_until(vtime target) {
    catch_up_devices();
    for (;;) {
        run_time_hooks();
        cpu_.take_interrupts();
        vtime next = upcoming_event();
        if (next > target || sched_.now() >= target) {
            // In a run only the program and the callbacks touch the machine, and both look at
            // the far ends: the time alone moves. A test calling the primitives itself may
            // have scripted a far end meanwhile: the cards run up to the target.
            if (sched_.now() < target) {
                if (sched_.in_run())
                    sched_.skip_to(target);
                else
                    advance_devices(target);
            }
            sched_.next_event_is(next);
            return;
        }
        advance_devices(std::max(next, sched_.now() + 1));
    }
}

// Most calls come and go with nothing happening meanwhile: a poll loop makes thousands
// between two events. Such a call only moves the time on; the others run the devices up to
// its end, event by event, and learn on the way when the next event is.
void machine::step(vtime cost) {
    vtime target = sched_.now() + cost;
    if (sched_.nothing_due_by(target) && !cpu_.interrupt_due())
        sched_.skip_to(target);
    else
        idle_until(target);
    if (pace_.must_look(sched_.now())) look_at_host();
}

// A busy program (one that never rests) has the host look for its input and take what the
// program wrote every look_interval. Behind the host, the machine first catches up with it
// event by event, taking interrupts between them, so that whatever the host was late for
// still happens in its order and nothing overruns for it (with the flag clear it waits until
// the flag is set: catching up then would overrun a receiver the program would have served).
// Ahead of it by more than the lead (the modelled costs are slower than the host), the host
// sleeps until it catches up: the program's bytes go out at the line's pace, and the far
// end's, which come at the host's, reach it on time.
void machine::look_at_host() {
    pace_.looked_at_host(sched_.now()); // an interrupt taken while catching up must not look again
    vtime t = pace_.host_now();
    if (cpu_.interrupt_flag() && t > sched_.now()) idle_until(t);
    turn_to_host(pace_.sleep_until(sched_.now(), t));
}

// The host's turn: what the program wrote goes out, the host reads its input, and sleeps
// until `until` (0: only looks) or until input comes. True when it did.
bool machine::turn_to_host(vtime until) {
    // The cards up to the present first (nothing happens on the way): what the host brings
    // then starts no earlier than now, and the host may write out a trace up to now.
    catch_up_devices();
    dos_.console().flush();
    bool came = pace_.turn_to_host(sched_.now(), until);
    sched_.outside_acted(); // what the host brought (bytes for a line, keys) may come sooner
    if (pace_.stopped()) move_on_to(pace_.host_seen());
    look_at_far_ends();
    return came;
}

// The host was gone (pacing::stop_gap): the machine's clock moves on to the host's at t, as
// an idle CPU's does, interrupts taken on the way as the flag allows; the program gets none
// of that time. The cards finish the characters they are shifting but start receiving none
// before t: what the far end sent meanwhile waited with the host, as it waited in the
// kernel, and comes in at the line's rate from then on, with no overrun for the stop. The
// timer's count the program reads stands still over it: a bounded wait that read the Line
// Status just before (the transmitter busy) and the timer just after would have given up.
void machine::move_on_to(vtime t) {
    if (t <= sched_.now()) return;
    bios_.timer_held(t - sched_.now());
    catch_up_devices();
    for (uart* u : bus_.busy())
        u->hold_receiver(t);
    pace_.looked_at_host(t); // no look while the CPU idles on: the host has just had its turn
    idle_until(t);
    pace_.moved_on(sched_.now());
}

// The CPU has nothing to do before `end` but take interrupts as its flag allows (a pause, or
// a poll whose answer cannot change before then). With a clock the machine's time moves on
// at once, and the host sleeps whenever the machine would get more than the lead ahead of
// it: a stream of events costs a wake-up a millisecond, not one each. A rest that is a poll
// (wake_on_input) also ends when the host brings input, which may change what the program
// reads.
void machine::rest_until(vtime end, bool wake_on_input) {
    if (!pace_.on_clock()) return idle_until(end);
    catch_up_devices();
    for (;;) {
        run_time_hooks();
        cpu_.take_interrupts();
        if (sched_.now() >= end) return;
        vtime next = std::min(end, upcoming_event());
        vtime host = pace_.host_now();
        vtime sleep = pace_.sleep_until(next, host);
        if (sleep) {
            bool came = turn_to_host(sleep);
            // Whatever came is on the host's clock: the machine's time meets it there, events
            // on the way taken in their order.
            idle_until(pace_.wake(sched_.now(), end));
            if (came && wake_on_input) return;
            continue;
        }
        // Ahead of the host, or behind by less than a look's interval: the machine runs on to
        // the event, and the pacing says whether that counts as a look.
        advance_devices(std::max(next, sched_.now() + 1));
        pace_.rested_to(sched_.now(), host);
    }
}

void machine::enter(vtime cost) {
    ++calls_;
    if (sched_.limits_on() && calls_ - run_calls_start_ > limit.calls)
        stop(ending::call_limit, "the run made more primitive calls than its limit");
    step(cost);
}

void machine::idle(vtime d) {
    enter(0);
    idle_until(sched_.now() + d);
}

// The CPU idles up to the next event (a key, a card, a callback): false when none will ever
// come, on virtual time.
bool machine::wait_for_event() {
    if (pace_.on_clock()) {
        rest_until(upcoming_event(), true);
        return true;
    }
    vtime next = next_event_time();
    if (next == never) return false;
    idle_until(std::max(next, sched_.now() + 1));
    return true;
}

// ---- what the parts ask of the machine's time (board.h) ----

void board::enter(vtime cost) {
    p_.owner.enter(cost);
}
void board::step(vtime cost) {
    p_.owner.step(cost);
}
void board::rest_until(vtime end, bool wake_on_input) {
    p_.owner.rest_until(end, wake_on_input);
}
vtime board::upcoming_event() const {
    return p_.owner.upcoming_event();
}
bool board::wait_for_event() {
    return p_.owner.wait_for_event();
}
void board::raise_int(uint8_t n) {
    p_.processor.raise_int(n);
}

// ---- the world outside ----

void machine::run_due_time_hooks() {
    while (sched_.hook_due(sched_.now())) {
        sched_.take_due()(*this);
        sched_.outside_acted(); // the hook may have scripted the far end, the keys, anything
        look_at_far_ends();
    }
}

// Changes the cards have no event for: what a callback scripted or the host brought for the
// present.
void machine::look_at_far_ends() {
    bool changed = false;
    for (uart* u : bus_.busy())
        changed = u->look_at_inputs() || changed;
    if (changed) bus_.update_lines();
}

bool machine::run_waiting_port_hooks(uint16_t port, access dir) {
    uint64_t number = bus_.accesses() + 1;
    size_t next = 0;
    hook fn;
    bool ran = false;
    while (bus_.due_hook(number, port, dir, next, fn)) { // fired once; the hook may add hooks
        fn(*this);
        sched_.outside_acted(); // and script the far end, the keys, anything
        look_at_far_ends();
        cpu_.take_interrupts();
        ran = true;
    }
    return ran;
}

// ---- port accesses ----

uint8_t machine::in(uint16_t port) {
    enter(cost.port_access);
    catch_up_devices();
    bool hooked = run_port_hooks(port, access::read);
    at_bus::read_result got = bus_.read(port, sched_.now());
    uint8_t value = got.value;
    read_effect effect = got.effect;
    if (effect == read_effect::took_char) pace_.took_byte();
    log_access(port, value, false);
    // A read that changed nothing (a status register's steady answer) moves no line.
    if (effect != read_effect::steady || hooked) bus_.update_lines();
    if (effect != read_effect::steady) {
        pace_.did_work();
    } else if (pace_.polls_rest() && pace_.polling(port, sched_.now(), value)) {
        // The same answer as last time, nothing done since: the program polls. Nothing it
        // reads changes before the next event, so the CPU rests until then.
        rest_until(pace_.rest_end(sched_.now(), upcoming_event()), true);
    }
    return value;
}

void machine::out(uint16_t port, uint8_t value) {
    enter(cost.port_access);
    catch_up_devices();
    pace_.did_work();
    run_port_hooks(port, access::write);
    uint8_t master_mask = pic_mask(0), slave_mask = pic_mask(1);
    at_bus::write_result done = bus_.write(port, value, sched_.now());
    if (done.to_cards) pace_.cards_frame(done.slowest_frame);
    hints.wrote(port, master_mask, pic_mask(0), slave_mask, pic_mask(1), bus_);
    log_access(port, value, true);
    bus_.update_lines();
}

// ---- the CPU's board ----

// The CPU busy for d with no call of the program's (INTA and the pushes, IRET): the devices
// run on meanwhile, or only the time moves when nothing happens before the next event.
void machine::busy(vtime d) {
    vtime target = sched_.now() + d;
    if (sched_.nothing_due_by(target))
        sched_.skip_to(target);
    else
        advance_devices(target);
}

void board::interrupt_cycles() {
    p_.owner.busy(p_.cost.interrupt);
}
void board::iret_cycles() {
    p_.owner.busy(p_.cost.iret);
}
void board::interrupt_taken() {
    p_.pace.did_work();
}
void board::entering(uint8_t n, bool hardware, far_address a, bool program, uint8_t depth) {
    if (p_.recording) record_interrupt(n, hardware, a, program, depth);
}
void board::no_code(uint8_t n, far_address a) {
    char why[96];
    std::snprintf(why, sizeof why, "int %02Xh went to %04X:%04X, where there is no code", n,
                  a.segment, a.offset);
    note(why);
    throw run_stop(ending::wild_jump, why);
}
// What the BIOS and DOS do when their own handler is reached (through whatever vector).
void board::system_handler(uint8_t n) {
    if (n >= 0x20 && n <= 0x2F)
        p_.owner.dos_.system_handler(*this, n);
    else
        p_.owner.bios_.system_handler(*this, n);
}

void board::record_interrupt(uint8_t n, bool hardware, far_address a, bool program, uint8_t depth) {
    p_.rec.interrupts.push_back({now(), n, hardware, a, program, depth});
}

void machine::call_far(far_address a, uint8_t n) {
    enter(0);
    cpu_.call_far(a, n);
}

// ---- the interrupt flag ----

void machine::cli() {
    enter(cost.flag);
    cpu_.cli();
}

void machine::sti() {
    enter(cost.flag);
    cpu_.sti();
}

uint16_t machine::save_off() {
    enter(cost.flag);
    return cpu_.save_off();
}

void machine::restore(uint16_t flags) {
    enter(cost.flag);
    cpu_.restore(flags);
}

} // namespace vpc
