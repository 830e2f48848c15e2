// What the CPU, DOS, the BIOS and the vector table ask of the board around them as they work
// a call of the program's: the time (the call's cost spent, a rest until the next event),
// the CPU to raise an interrupt, the bus for the board's own lines, the pacing to be told of
// work, the record, and the settings. The machine makes the one board it has (machine.cpp);
// a part sees nothing else of it. No function here is virtual (sanitize.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc.h"
#include "platform/vpc/record.h"
#include "platform/vpc/sanitize.h"
#include "platform/vpc/scheduler.h"
#include "platform/vpc/settings.h"
#include "platform/vpc/trace.h"
#include "platform/vpc/vtime.h"

namespace vpc {

class at_bus;
class cpu;
class machine;
class pacing;

class board {
  public:
    struct parts {
        machine& owner;
        const scheduler& sched;
        cpu& processor;
        at_bus& bus;
        pacing& pace;
        record& rec;
        const bool& recording;
        const costs& cost;
        dos_settings& dos_setup;
        trace_probe* const& trace;
        uint16_t& ax;
    };
    explicit board(const parts& p) : p_(p) {}

    vtime now() const { return p_.sched.now(); }
    // A call of the program's begins: counted, and its cost spent with the devices running
    // on (events and interrupts on the way).
    void enter(vtime cost);
    // More time within the call, events on the way.
    void step(vtime cost);
    // The CPU has nothing to do before `end` but take interrupts (machine.cpp, rest_until).
    void rest_until(vtime end, bool wake_on_input);
    // The next thing the board does by itself.
    vtime upcoming_event() const;
    // The CPU idles up to the next event; false when none will ever come.
    bool wait_for_event();
    // INT n, in whatever flow is running.
    void raise_int(uint8_t n);

    // ---- what the CPU asks of it while it takes an interrupt ----
    // The devices run on while the CPU does INTA, the pushes and the far jump, and IRET.
    void interrupt_cycles();
    void iret_cycles();
    // A hardware interrupt is being taken (the program has work).
    void interrupt_taken();
    // int n goes through a (a program's handler or not), `depth` handlers deep with it.
    void entering(uint8_t n, bool hardware, far_address a, bool program, uint8_t depth);
    // int n went through a to no code: ends the run.
    [[noreturn]] void no_code(uint8_t n, far_address a);
    // What DOS (vectors 20h-2Fh) or the BIOS do when the system handler of vector n is reached.
    void system_handler(uint8_t n);

    at_bus& bus() const { return p_.bus; }
    pacing& pace() const { return p_.pace; }
    const costs& cost() const { return p_.cost; }
    dos_settings& dos_setup() const { return p_.dos_setup; }
    trace_probe* trace() const { return p_.trace; }
    // AX as a handler sees it, where DOS passes a value in a register.
    uint16_t& ax() const { return p_.ax; }
    // The record, when the machine records (null when it does not).
    record* rec() const { return p_.recording ? &p_.rec : nullptr; }
    // Something DOS or the BIOS did that leaves no other trace.
    void note(const std::string& text) const {
        if (p_.recording) p_.rec.notes.push_back({now(), text});
    }

  private:
    LINEA_OUT_OF_LINE void record_interrupt(uint8_t n, bool hardware, far_address a, bool program,
                                            uint8_t depth);
    parts p_;
};

} // namespace vpc
