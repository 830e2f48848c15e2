// The virtual PC: an AT with two 8259A, the interrupt vector table, serial cards, the
// keyboard, the BIOS and DOS, and a clock. The machine holds its parts and runs their time;
// DOS, the BIOS and the vector table do their own work on the board it gives them (board.h),
// and primitives.cpp hands each primitive to its part. docs/design.md draws the whole.
//
// Tests build a machine, script it (cards and their far ends, keys, files, hooks), run the
// program with vpc::run and read the record. Nothing can hang: a run stops at a limit in
// virtual time and in primitive calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vpc/at_bus.h"
#include "platform/vpc/bios.h"
#include "platform/vpc/board.h"
#include "platform/vpc/clock.h"
#include "platform/vpc/cpu.h"
#include "platform/vpc/dos.h"
#include "platform/vpc/hints.h"
#include "platform/vpc/pacing.h"
#include "platform/vpc/run.h"
#include "platform/vpc/settings.h"
#include "platform/vpc/vector_table.h"

namespace vpc {

class machine {
  public:
    using hook = scheduler::hook;

    machine();
    ~machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    // ---- hardware ----
    // A serial card. irq is its jumper: 3-7, 10-12, 14, 15, or 2 (the AT's bus line of
    // IRQ 9, at_bus.h); -1 for none.
    uart& add_uart(uint16_t base, int irq, chip type = chip::ns16550a);
    uart& uart_at(uint16_t base);
    // Controller 0 the master, 1 the slave, as SeaBIOS leaves them at the DOS prompt (at_bus.h).
    pic8259& pic(int n) { return bus_.pic(n); }
    uint8_t pic_mask(int n) const { return bus_.pic(n).imr(); }
    // The BIOS's 18.2 Hz timer interrupt on IRQ 0 (off unless asked for).
    void enable_timer_tick(bool on = true);

    // ---- the CPU ----
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    void cli();
    void sti();
    uint16_t save_off();          // FLAGS with IF (0200h) as it was; IF cleared
    void restore(uint16_t flags); // IF as in flags
    bool interrupt_flag() const { return cpu_.interrupt_flag(); }
    // PUSHF and CALL FAR: the handler at a runs as if int n had reached it.
    void call_far(far_address a, uint8_t n);
    // An INT n right here, in whatever flow is running (the flag does not matter).
    void raise_int(uint8_t n) { cpu_.raise_int(n); }
    // The CPU loops doing nothing for d; interrupts are taken as the flag allows.
    void idle(vtime d);
    uint16_t& ax() { return cpu_.ax; } // AX as a handler sees it (board.h)

    // ---- the parts the primitives go to (primitives.cpp) ----
    vpc::board& board() { return board_; }
    dos_kernel& dos() { return dos_; }
    vpc::bios& bios() { return bios_; }
    vector_table& vectors() { return vectors_; }

    // ---- what a test makes happen ----
    // Ctrl-Break: the keyboard raises IRQ 1, whose BIOS handler raises int 1Bh. Like a key
    // press, it waits for the interrupt flag and the mask.
    void ctrl_break() { bios_.ctrl_break(bus_); }
    void ctrl_break_at(vtime t);
    // Callbacks: at a virtual time (between two primitive calls once it is reached);
    // before the n-th port access (counting from 1; every access counts, a handler's too);
    // before the k-th access to a port in one direction.
    void at_time(vtime t, hook fn) { sched_.at(t, std::move(fn)); }
    void at_port_access(uint64_t n, hook fn) { bus_.hook_access(n, std::move(fn)); }
    void before_port(uint16_t port, access dir, hook fn, unsigned occurrence = 1) {
        bus_.hook_port(port, dir, occurrence, std::move(fn));
    }

    // ---- looking at it ----
    vtime now() const { return sched_.now(); }
    far_address ivt(uint8_t n) const { return vectors_.get(n); } // the table, no DOS call
    far_address system_vector(uint8_t n) const { return vectors_.system_vector(n); }
    bool vector_is_system(uint8_t n) const { return ivt(n) == system_vector(n); }
    interrupt_handler handler_at(far_address a) const { return vectors_.handler_at(a); }
    const record& rec() const { return rec_; }
    record& rec() { return rec_; }
    std::string console_bytes() const { return rec_.console_bytes(); }
    uint64_t port_accesses() const { return bus_.accesses(); }
    uint64_t calls() const { return calls_; }
    int handler_depth() const { return cpu_.depth(); }
    size_t open_handles() const { return dos_.open_count(); }

    // ---- configuration ----
    key_queue keys;    // the keyboard, unless set_keyboard replaced it
    memory_disk files; // the disk, unless set_disk replaced it
    costs cost;
    limits limit;
    dos_settings dos_setup;
    void redirect_stdout(bool redirected = true); // standard output a file, not the console
    void set_console(std::unique_ptr<console_device> c) { dos_.set_console(std::move(c)); }
    void set_keyboard(std::unique_ptr<keyboard_device> k);
    void set_disk(std::unique_ptr<disk> d) { dos_.set_disk(std::move(d)); }
    // Keeps step with a clock instead of running on pure virtual time, and switches the
    // limits off (the Linux program gives the host's); the pacing says how (pacing.h).
    void use_clock(clock& c);
    void set_recording(bool on) {
        recording_ = on;
        bus_.record_into(on ? &rec_.ports : nullptr);
    }
    // A run on virtual time rests through poll loops as a run behind a clock does
    // (pacing.h): the fuzz runs cost their events, not their polls.
    void set_polls_rest(bool on) { pace_.set_polls_rest(on); }
    // What the machine sees that no real PC could tell, each once (hints.h).
    hint_watch hints;
    // A logic analyser on every card and on the CPU's handlers and waits (null: none).
    void set_trace(trace_probe* probe);

    // ---- used by vpc::run ----
    // `program_only`: nothing but the program and the hooks touches the machine meanwhile.
    void begin_run(bool program_only);
    void end_run(ending how);

  private:
    friend class vpc::board; // the parts' calls run on the machine's time (machine.cpp)
    // ---- time (machine.cpp says how it runs) ----
    void enter(vtime cost);
    void step(vtime cost);
    void busy(vtime d);
    void idle_until(vtime target);
    void rest_until(vtime end, bool wake_on_input);
    bool wait_for_event();
    void catch_up_devices();
    void advance_devices(vtime t);
    void advance_timer(vtime t);
    vtime next_event_time() const;
    vtime upcoming_event() const;
    vtime board_next_event(vtime devices) const;
    vtime deadline() const { return sched_.deadline(limit.time); }
    void look_at_host();
    bool turn_to_host(vtime until);
    void move_on_to(vtime t);
    // ---- the world outside: hooks, far ends ----
    void run_time_hooks() { // at every idle step and every access: the check inline
        if (sched_.hook_due(sched_.now())) run_due_time_hooks();
    }
    bool run_port_hooks(uint16_t port, access dir) { // true when one ran
        return bus_.hooks_waiting() && run_waiting_port_hooks(port, dir);
    }
    void run_due_time_hooks();
    bool run_waiting_port_hooks(uint16_t port, access dir);
    void look_at_far_ends();
    void log_access(uint16_t port, uint8_t value, bool write) {
        if (!bus_.recording()) return bus_.counted();
        bus_.recorded(sched_.now(), port, value, write, static_cast<uint8_t>(cpu_.depth()),
                      cpu_.current_vector());
    }

    scheduler sched_;
    vector_table vectors_;
    at_bus bus_;
    cpu cpu_{board_, sched_, bus_, vectors_};
    vpc::board board_; // beside the CPU, which works on it at every interrupt
    vpc::bios bios_;
    dos_kernel dos_;
    pacing pace_; // holds the clock, when there is one
    uint64_t calls_ = 0, run_calls_start_ = 0;
    bool recording_ = true;
    record rec_;
    trace_probe* trace_ = nullptr;
};

} // namespace vpc
