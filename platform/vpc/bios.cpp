// The BIOS: its interrupt handlers (the timer tick, the keyboard with Ctrl-Break, the
// IRQs nobody claimed), the interval timer behind wait_ms and timer_clocks, and the screen.
#include "platform/vpc/bios.h"

#include "platform/pit.h"
#include "platform/vpc/machine.h"

#include <algorithm>

namespace vpc {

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

void machine::enable_timer_tick(bool on) {
    catch_up_devices();
    sched_.changed();
    bios_.set_tick(on, sched_.now());
    if (!on) bus_.set_board_line(0, false);
}

// What the BIOS and DOS do when their own handler is reached (through whatever vector).
void machine::system_handler(uint8_t n) {
    if (n == 0x08) { // timer tick: the BIOS counts it and calls the user tick hook
        raise_int(0x1C);
        bus_.eoi(0);
    } else if (n == 0x09) {
        // The keyboard: reading the scan code ends the 8042's request; Ctrl-Break makes the
        // BIOS raise int 1Bh before it acknowledges.
        bus_.set_board_line(1, false);
        bus_.update_lines();
        if (bios_.take_break()) {
            note("ctrl-break");
            raise_int(0x1B);
        }
        bus_.eoi(0);
        if (bios_.breaks_owed()) {
            bus_.set_board_line(1, true);
            bus_.update_lines();
        }
    } else if (n >= 0x0A && n <= 0x0F) {
        bus_.eoi(0); // an IRQ nobody claimed: acknowledged and ignored
    } else if (n == 0x71) {
        bus_.eoi(1); // IRQ 9 is the bus line of IRQ 2: the BIOS passes it on to int 0Ah
        raise_int(0x0A);
    } else if (n >= 0x70 && n <= 0x77) {
        bus_.eoi(1);
        bus_.eoi(0);
    } else if (n == 0x23) {
        note("ctrl-c ended the program");
        throw run_stop(ending::ctrl_c, "DOS's Ctrl-C handler ended the program");
    } else if (n == 0x24) {
        // COMMAND.COM's "Abort, Retry, Ignore, Fail?": the user's answer in AL.
        uint8_t answer = critical_fail;
        if (!knob.prompt_answers.empty()) {
            answer = knob.prompt_answers.front();
            knob.prompt_answers.erase(knob.prompt_answers.begin());
        }
        knob.cpu_ax = static_cast<uint16_t>((knob.cpu_ax & 0xFF00) | answer);
        note("DOS's critical-error prompt answered " + std::to_string(answer));
    }
    // Everything else (1Bh, 1Ch, ...) returns at once.
}

void machine::ctrl_break() {
    bios_.break_pressed();
    if (!bus_.board_line(1)) {
        bus_.set_board_line(1, true);
        bus_.update_lines();
    }
}

void machine::ctrl_break_at(vtime t) {
    at_time(t, [](machine& m) { m.ctrl_break(); });
}

// ---- timer ----

void machine::wait_ms(uint16_t n) {
    enter(cost.flag);
    if (trace_) trace_->wait_started(sched_.now(), n);
    rest_until(sched_.now() + ms(n), false);
    if (trace_) trace_->wait_ended(sched_.now());
}

uint32_t machine::timer_clocks() {
    enter(cost.timer_read);
    pace_.read_timer();
    return bios_.timer_clocks(sched_.now() - timer_held_);
}

uint32_t bios::timer_clocks(vtime now) {
    // Channel 0 as the IBM BIOS runs it (mode 3, count 65536: the count falls by 2 per input
    // clock, twice a period, OUT high for the first half), read back and pieced together
    // the way the DOS build does it (platform/pit.h). Reads more than a period (54.9 ms)
    // apart lose whole periods there, and so they do here.
    // Whole seconds and the rest apart: exact, and no 128-bit division at every read.
    uint64_t clocks = now / sec(1) * 1193182u + now % sec(1) * 1193182u / sec(1);
    uint32_t place = static_cast<uint32_t>(clocks % pit_period_clocks);
    uint16_t count = static_cast<uint16_t>(0u - 2u * (place % (pit_period_clocks / 2)));
    uint8_t status = static_cast<uint8_t>((place < pit_period_clocks / 2 ? pit_status_out : 0) |
                                          0x30 | pit_status_square_wave);
    uint16_t phase = pit_phase(status, count);
    timer_total_ += static_cast<uint16_t>(phase - timer_last_);
    timer_last_ = phase;
    return timer_total_;
}

void machine::bios_screen_clear() {
    enter(cost.screen_clear);
    if (recording_) rec_.screen_clears.push_back({sched_.now(), dos_.written()});
    dos_.console().screen_clear();
    pace_.worked();
}

} // namespace vpc
