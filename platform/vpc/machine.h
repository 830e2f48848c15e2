// The virtual PC: an AT with two 8259A, the interrupt vector table, serial cards, the
// keyboard, the BIOS screen, DOS's standard output and files, and a clock.
//
// How it runs. The program's primitives (platform/pc.h) are thin calls into the current
// machine. Each one first spends a little virtual time (about an ISA bus cycle for a port
// access, more for a DOS call), during which the cards shift their characters and the
// controllers collect requests, and then, as a CPU does between two instructions, takes
// the hardware interrupt that is due: interrupt flag set, line unmasked and above what is
// in service. Taking it means INTA (IRR to ISR), the flag cleared, the handler found in the
// vector table called, and the flag set again when it returns (IRET). The handler's own
// port accesses go through the same primitives; with the flag clear nothing nests.
//
// Handlers are the program's (interrupt_entry gives each one an address in the program's
// segment) or the system's defaults, which sit at addresses of their own (BIOS at F000h,
// DOS at 0118h): a vector that leads nowhere ends the run.
//
// Tests build a machine, script it (cards and their far ends, keys, files, hooks), run the
// program with vpc::run and read the record. Nothing can hang: a run stops at a limit in
// virtual time and in primitive calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/vpc/at_bus.h"
#include "platform/vpc/bios.h"
#include "platform/vpc/clock.h"
#include "platform/vpc/cpu.h"
#include "platform/vpc/dos.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/hints.h"
#include "platform/vpc/keyboard.h"
#include "platform/vpc/pacing.h"
#include "platform/vpc/pic.h"
#include "platform/vpc/record.h"
#include "platform/vpc/scheduler.h"
#include "platform/vpc/trace.h"
#include "platform/vpc/uart.h"
#include "platform/vpc/vector_table.h"
#include "platform/vpc/vtime.h"

inline bool operator==(const far_address& a, const far_address& b) {
    return a.offset == b.offset && a.segment == b.segment;
}
inline bool operator!=(const far_address& a, const far_address& b) {
    return !(a == b);
}
std::ostream& operator<<(std::ostream& os, const far_address& a); // "F000:E06C"

namespace vpc {

// How a run ended.
enum class ending {
    returned,       // the entry operation returned its status
    ctrl_c,         // DOS's own int 23h handler ended the program
    time_limit,     // virtual time ran out
    call_limit,     // too many primitive calls
    wild_jump,      // an interrupt went through a vector that leads to no code
    host_stop,      // what stands behind the machine gave up (a line that cannot be opened)
    critical_abort, // DOS ended the program on Abort at its critical-error prompt
};
const char* ending_name(ending how);

// Thrown through the program's code to end a run; vpc::run catches it.
class run_stop : public std::runtime_error {
  public:
    run_stop(ending how, const std::string& why) : std::runtime_error(why), how(how) {}
    ending how;
};

// What things cost in virtual time.
struct costs {
    vtime port_access = us(1);  // an ISA I/O cycle, with the instruction around it
    vtime flag = ns(100);       // CLI, STI, PUSHF/POPF
    vtime memory = ns(200);     // one word written to the vector table
    vtime dos_call = us(20);    // int 21h in and out
    vtime console_byte = us(2); // each byte of a write to standard output
    vtime screen_clear = ms(1); // BIOS scroll of the whole screen
    vtime timer_read = us(3);   // latch and two reads of the PIT
    vtime interrupt = us(2);    // INTA, the pushes and the far jump
    vtime iret = us(1);
};

struct limits {
    vtime time = sec(600);     // virtual time a run may take
    uint64_t calls = 50000000; // primitive calls a run may make
};

// What a test sets on the CPU and on DOS beyond the devices it scripts, in one place.
struct knobs {
    // AX as a handler sees it, where DOS passes a value in a register: int 24h gets its
    // flags in AH and the drive in AL, and gives its answer in AL.
    uint16_t cpu_ax = 0;
    // MS-DOS also looks for a waiting Ctrl-C when it writes to the console device; DOSBox
    // does not. Off unless a test asks for it. (The "^C" that MS-DOS echoes before it
    // raises int 23h is not modelled either way.)
    bool ctrl_c_on_console_output = false;
    // DOS's critical errors (the disk's faults, memory_disk::critical_error_at): what DOS
    // allows the handler to answer (critical_fail_allowed and the others, platform/pc.h;
    // 0 is DOS 2, which says nothing), and what the user answers at COMMAND.COM's prompt
    // ("Abort, Retry, Ignore, Fail?"), one answer a prompt. With no answer left the
    // prompt fails the call, as DOS's own first handler does.
    uint8_t critical_error_allows =
        critical_fail_allowed | critical_retry_allowed | critical_ignore_allowed;
    std::vector<uint8_t> prompt_answers;
};

class machine {
  public:
    using hook = scheduler::hook;

    machine();
    ~machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    // ---- hardware ----
    // A serial card. irq is its jumper: 3-7, 10-12, 14, 15, or 2, which on an AT is the
    // bus line of IRQ 9 (the slave's IR1, whose BIOS handler passes it on to int 0Ah);
    // -1 for none.
    uart& add_uart(uint16_t base, int irq, chip type = chip::ns16550a);
    uart& uart_at(uint16_t base);
    // Controller 0 the master (20h/21h, vectors 08h-0Fh), 1 the slave (A0h/A1h, 70h-77h).
    // They start as SeaBIOS leaves them at the DOS prompt: master mask B8h (timer,
    // keyboard, cascade and floppy open), slave mask 8Eh (the clock, IRQ 8, the mouse, 12,
    // the coprocessor, 13, and the disk, 14, open; IRQ 9 masked, as Bochs's BIOS has it too).
    pic8259& pic(int n) { return bus_.pic(n); }
    uint8_t pic_mask(int n) const { return bus_.pic(n).imr(); }
    // The BIOS's 18.2 Hz timer interrupt on IRQ 0 (off unless asked for).
    void enable_timer_tick(bool on = true);

    // ---- the CPU: what the primitives do ----
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    void cli();
    void sti();
    uint16_t save_off();          // FLAGS with IF (0200h) as it was; IF cleared
    void restore(uint16_t flags); // IF as in flags
    bool interrupt_flag() const { return cpu_.interrupt_flag(); }
    far_address dos_get_vector(uint8_t n);             // function 35h
    void dos_set_vector(uint8_t n, far_address value); // function 25h
    void ivt_write(uint8_t n, far_address value);      // segment word, then offset word
    far_address entry_for(interrupt_handler handler);
    // PUSHF and CALL FAR: the handler at a runs as if int n had reached it (a handler that
    // chains to the one it found).
    void call_far(far_address a, uint8_t n);
    void wait_ms(uint16_t ms);
    uint32_t timer_clocks();
    bool dos_key_ready();   // function 0Bh (takes a waiting 03h and raises int 23h)
    uint8_t dos_key_read(); // function 07h
    void bios_screen_clear();
    void dos_write(const uint8_t* bytes, uint16_t n);              // function 40h, handle 1
    bool dos_stdout_is_device();                                   // function 4400h, handle 1
    int16_t dos_open(const char* path);                            // 3Dh, read-only
    int16_t dos_read(int16_t handle, uint8_t* buffer, uint16_t n); // 3Fh
    void dos_close(int16_t handle);                                // 3Eh
    // The CPU loops doing nothing for d; interrupts are taken as the flag allows.
    void idle(vtime d);

    // ---- what a test makes happen ----
    // Ctrl-Break: the keyboard raises IRQ 1, whose BIOS handler raises int 1Bh. Like a key
    // press, it waits for the interrupt flag and the mask.
    void ctrl_break();
    void ctrl_break_at(vtime t);
    // An INT n right here, in whatever flow is running (the flag does not matter).
    void raise_int(uint8_t n);
    // Callbacks: at a virtual time (between two primitive calls once it is reached);
    // before the n-th port access (counting from 1; every access counts, a handler's too);
    // before the k-th access to a port in one direction.
    void at_time(vtime t, hook fn);
    void at_port_access(uint64_t n, hook fn);
    void before_port(uint16_t port, access dir, hook fn, unsigned occurrence = 1);

    // ---- looking at it ----
    vtime now() const { return sched_.now(); }
    far_address ivt(uint8_t n) const { return vectors_.get(n); } // the table, no DOS call
    far_address system_vector(uint8_t n) const;                  // what BIOS or DOS put there
    bool vector_is_system(uint8_t n) const { return ivt(n) == system_vector(n); }
    interrupt_handler handler_at(far_address a) const; // the program's handler, or null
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
    // The knobs of the CPU and DOS a test sets or reads (vpc::knobs, above).
    knobs knob;

    void redirect_stdout(bool redirected = true); // standard output a file, not the console
    void set_console(std::unique_ptr<console_device> c);
    void set_keyboard(std::unique_ptr<keyboard_device> k);
    void set_disk(std::unique_ptr<disk> d);
    // Keeps step with a clock instead of running on pure virtual time, and switches the
    // limits off (the Linux program gives the host's). The clock must not be behind the
    // machine. How the machine shares the processor with the host (when it looks at the
    // clock, lets the host read its input and write out what the program wrote, and
    // sleeps) is the pacing's (platform/vpc/pacing.h).
    void use_clock(clock& c);
    void set_recording(bool on) {
        recording_ = on;
        bus_.record_into(on ? &rec_.ports : nullptr);
    }
    // A run on virtual time makes every read of the program's poll loops, each one in the
    // record at its moment, as the driver's tests compare them. With polls resting, it
    // rests through a poll loop as a run behind a clock does (pacing.h): once the program
    // reads the same answer over with nothing done between (Line Status with the
    // transmitter busy, the keyboard with no key), the CPU idles on to the next event,
    // interrupts taken on the way. The program reads the same answers from the same card
    // states, fewer times over, and a run costs its events, not its polls (the fuzz runs).
    void set_polls_rest(bool on) { pace_.set_polls_rest(on); }
    // What the machine sees that no real PC could tell (a UART address with no card, an IRQ
    // unmasked that no card, or not the card programmed, is jumpered to): each once, as an
    // event to hints.on_hint (the Linux host words it on standard error) and in
    // hints.said(). It watches the bus; the program's own output is untouched.
    hint_watch hints;
    // A logic analyser on every card and on the CPU's handlers and waits (null: none).
    void set_trace(trace_probe* probe);

    // ---- used by vpc::run ----
    // A run ends as a DOS program does: its files are closed and vectors 22h-24h come back
    // from its PSP (1Bh is not DOS's business and stays as the program left it).
    // `program_only`: nothing but the program and the hooks touches the machine meanwhile
    // (vpc::run; a test's own code run by run_code may script a far end between two calls).
    void begin_run(bool program_only);
    void end_run(ending how);

  private:
    void enter(vtime cost);
    void step(vtime cost);
    void catch_up_devices();
    void idle_until(vtime target);
    vtime next_event_time() const;
    vtime upcoming_event() const; // the same, worked out only when something changed
    vtime board_next_event(vtime devices) const;
    void advance_devices(vtime t);
    void take_interrupts() { cpu_.take_interrupts(); }
    uint8_t dos_critical_error(uint8_t area);
    // What the CPU asks of the board around it.
    void busy(vtime d);
    void interrupt_cycles();
    void iret_cycles();
    void entering(uint8_t n, bool hardware, far_address a, bool program, uint8_t depth);
    [[gnu::noinline]] void record_interrupt(uint8_t n, bool hardware, far_address a, bool program,
                                            uint8_t depth);
    void no_code(uint8_t n, far_address a);
    void system_handler(uint8_t n);
    // The CPU sees the board through cpu::board, kept off the machine itself: the sanitizer
    // build checks the dynamic type at every member call on a class with virtual functions,
    // and the machine's are the hot path.
    class cpu_board final : public cpu::board {
      public:
        explicit cpu_board(machine& m) : m_(m) {}
        void interrupt_cycles() override { m_.interrupt_cycles(); }
        void iret_cycles() override { m_.iret_cycles(); }
        void interrupt_taken() override { m_.pace_.worked(); }
        void entering(uint8_t n, bool hardware, far_address a, bool program,
                      uint8_t depth) override {
            m_.entering(n, hardware, a, program, depth);
        }
        void no_code(uint8_t n, far_address a) override { m_.no_code(n, a); }
        void system_handler(uint8_t n) override { m_.system_handler(n); }

      private:
        machine& m_;
    };
    // Every idle step and every access pass here: the check is inline, the work out of line.
    void run_time_hooks() {
        if (sched_.hook_due(sched_.now())) run_due_time_hooks();
    }
    bool run_port_hooks(uint16_t port, access dir) { // true when one ran
        return bus_.hooks_waiting() && run_waiting_port_hooks(port, dir);
    }
    void run_due_time_hooks();
    void look_at_far_ends();
    bool run_waiting_port_hooks(uint16_t port, access dir);
    void log_access(uint16_t port, uint8_t value, bool write);
    void wait_for_key();
    void take_ctrl_c();
    bool key_waiting();
    void advance_timer(vtime t);
    void look_at_host();
    bool turn_to_host(vtime until);
    void move_on_to(vtime t);
    void rest_until(vtime end, bool wake_on_input);
    void note(const std::string& text);

    scheduler sched_;
    vector_table vectors_;
    at_bus bus_;
    cpu_board board_{*this};
    cpu cpu_{board_, sched_, bus_, vectors_};

    bios bios_;

    uint64_t calls_ = 0, run_calls_start_ = 0;
    vtime deadline() const { return sched_.deadline(limit.time); }

    dos_state dos_;

    pacing pace_;          // holds the clock, when there is one
    vtime timer_held_ = 0; // the time the machine moved on over, which the timer did not count

    bool recording_ = true;
    record rec_;
    trace_probe* trace_ = nullptr;
};

// The machine the primitives work on (machine_scope sets it); every primitive asks.
inline machine* the_machine = nullptr;
inline machine* current_machine() {
    return the_machine;
}
// Makes a machine current for a scope (vpc::run does it for a run).
class machine_scope {
  public:
    explicit machine_scope(machine& m);
    ~machine_scope();
    machine_scope(const machine_scope&) = delete;
    machine_scope& operator=(const machine_scope&) = delete;

  private:
    machine* previous_;
};

} // namespace vpc
