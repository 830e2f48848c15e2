#include "platform/vpc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>

std::ostream& operator<<(std::ostream& os, const far_address& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", a.segment, a.offset);
    return os << text;
}

namespace vpc {

const char* ending_name(ending how) {
    switch (how) {
    case ending::returned:
        return "returned";
    case ending::ctrl_c:
        return "ended by DOS's Ctrl-C handler";
    case ending::time_limit:
        return "stopped at the time limit";
    case ending::call_limit:
        return "stopped at the call limit";
    case ending::wild_jump:
        return "jumped through a vector to nowhere";
    }
    return "?";
}

static machine* the_machine = nullptr;

machine* current_machine() {
    return the_machine;
}

machine_scope::machine_scope(machine& m) : previous_(the_machine) {
    the_machine = &m;
}
machine_scope::~machine_scope() {
    the_machine = previous_;
}

// ---- the system's vectors ----

static bool dos_owns(uint8_t n) {
    return n >= 0x20 && n <= 0x2F;
}
static const uint16_t bios_vector_offset = 0xE000;
static const uint16_t dos_vector_offset = 0x0400;
static const uint16_t entry_offset = 0x0100; // the program's handler entries, 16 bytes apart
static const uint16_t entry_size = 0x10;

far_address machine::system_vector(uint8_t n) const {
    if (dos_owns(n)) return {static_cast<uint16_t>(dos_vector_offset + 4 * n), dos_segment};
    return {static_cast<uint16_t>(bios_vector_offset + 4 * n), bios_segment};
}

int machine::system_vector_number(far_address a) const {
    uint16_t base = a.segment == bios_segment  ? bios_vector_offset
                    : a.segment == dos_segment ? dos_vector_offset
                                               : 0;
    if (!base || a.offset < base || (a.offset - base) % 4 || (a.offset - base) / 4 > 255) return -1;
    uint8_t n = static_cast<uint8_t>((a.offset - base) / 4);
    return system_vector(n) == a ? n : -1;
}

interrupt_handler machine::handler_at(far_address a) const {
    if (a.segment != program_segment || a.offset < entry_offset) return nullptr;
    uint16_t d = static_cast<uint16_t>(a.offset - entry_offset);
    if (d % entry_size || d / entry_size >= entries_.size()) return nullptr;
    return entries_[d / entry_size];
}

far_address machine::ivt(uint8_t n) const {
    const uint8_t* v = ivt_memory_ + 4 * n;
    return {static_cast<uint16_t>(v[0] | v[1] << 8), static_cast<uint16_t>(v[2] | v[3] << 8)};
}

void machine::write_word(uint16_t address, uint16_t value) {
    ivt_memory_[address] = static_cast<uint8_t>(value);
    ivt_memory_[address + 1] = static_cast<uint8_t>(value >> 8);
}

// ---- building ----

machine::machine()
    : master_(0x08, 0xB8), slave_(0x70, 0xBD), console_(std::make_unique<quiet_console>(true)),
      keyboard_(&keys), disk_(&files) {
    for (int n = 0; n < 256; ++n) {
        far_address a = system_vector(static_cast<uint8_t>(n));
        write_word(static_cast<uint16_t>(4 * n), a.offset);
        write_word(static_cast<uint16_t>(4 * n + 2), a.segment);
    }
    for (int i = 0; i < 3; ++i)
        psp_vectors_[i] = ivt(static_cast<uint8_t>(0x22 + i));
}

machine::~machine() {
    if (the_machine == this) the_machine = nullptr;
}

uart& machine::add_uart(uint16_t base, int irq, chip type) {
    bool wired = irq == -1 || irq == 2 || (irq >= 3 && irq <= 7) || (irq >= 9 && irq <= 12) ||
                 irq == 14 || irq == 15;
    if (!wired) throw std::invalid_argument("no bus line for that IRQ");
    for (const auto& u : uarts_)
        if (u->base() == base) throw std::invalid_argument("two cards at one address");
    uarts_.push_back(std::make_unique<uart>(base, irq, type));
    uart& u = *uarts_.back();
    u.advance_to(now_);
    u.observer.sent = [this, base](const wire_char& c) {
        if (recording_) rec_.wire.push_back({base, c});
    };
    u.observer.modem_control = [this, base](vtime t, uint8_t mcr, bool dtr, bool rts) {
        if (recording_) rec_.mcr_changes.push_back({t, base, mcr, dtr, rts});
    };
    if (recording_) rec_.mcr_changes.push_back({now_, base, 0, false, false});
    return u;
}

uart& machine::uart_at(uint16_t base) {
    for (auto& u : uarts_)
        if (u->base() == base) return *u;
    throw std::invalid_argument("no card at that address");
}

void machine::enable_timer_tick(bool on) {
    tick_on_ = on;
    next_tick_edge_ = on ? now_ : never;
    if (!on) irq0_level_ = false;
}

void machine::redirect_stdout(bool redirected) {
    console_ = std::make_unique<quiet_console>(!redirected);
}

void machine::set_console(std::unique_ptr<console_device> c) {
    console_ = std::move(c);
}

void machine::set_keyboard(std::unique_ptr<keyboard_device> k) {
    own_keyboard_ = std::move(k);
    keyboard_ = own_keyboard_ ? own_keyboard_.get() : &keys;
}

void machine::set_disk(std::unique_ptr<disk> d) {
    own_disk_ = std::move(d);
    disk_ = own_disk_ ? own_disk_.get() : &files;
}

// ---- time ----

vtime machine::host_now() const {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long t = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return static_cast<vtime>(t - host_start_);
}

void machine::host_sleep(vtime d) const {
    timespec ts{static_cast<time_t>(d / sec(1)), static_cast<long>(d % sec(1))};
    nanosleep(&ts, nullptr);
}

void machine::use_host_clock() {
    host_clock_ = true;
    limits_on_ = false;
    host_start_ = 0;
    host_start_ = static_cast<long long>(host_now()) - static_cast<long long>(now_);
}

void machine::note(const std::string& text) {
    if (recording_) rec_.notes.push_back({now_, text});
}

// The PIT's channel 0 in mode 3: a square wave, rising every 65536 input clocks.
static const vtime tick_period = 65536ull * sec(1) / 1193182ull;

vtime machine::next_event_time() const {
    vtime e = never;
    for (const auto& u : uarts_)
        e = std::min(e, u->next_event());
    if (!time_hooks_.empty()) e = std::min(e, time_hooks_.begin()->first);
    vtime k = keyboard_->next_time();
    if (k != never && k > now_) e = std::min(e, k);
    e = std::min(e, next_tick_edge_);
    vtime d = deadline();
    if (d != never) e = std::min(e, d + 1);
    return e;
}

void machine::advance_devices(vtime t) {
    if (t > deadline()) {
        if (deadline() > now_) advance_devices(deadline());
        throw run_stop(ending::time_limit, "the run went past its limit of virtual time");
    }
    while (next_tick_edge_ <= t) {
        vtime edge = next_tick_edge_;
        for (auto& u : uarts_)
            u->advance_to(edge);
        if (edge > now_) now_ = edge;
        irq0_level_ = !irq0_level_;
        next_tick_edge_ = edge + tick_period / 2;
        update_lines();
    }
    for (auto& u : uarts_)
        u->advance_to(t);
    if (t > now_) now_ = t;
    update_lines();
}

// The CPU with nothing to do but take interrupts (when its flag lets it) until target.
void machine::idle_until(vtime target) {
    for (;;) {
        run_time_hooks();
        take_interrupts();
        if (now_ >= target) return;
        vtime next = std::min(target, next_event_time());
        if (next <= now_) next = now_ + 1;
        advance_devices(next);
    }
}

void machine::step(vtime cost) {
    if (host_clock_)
        idle_until(std::max(now_, host_now()));
    else
        idle_until(now_ + cost);
}

void machine::enter(vtime cost) {
    ++calls_;
    if (limits_on_ && calls_ - run_calls_start_ > limit.calls)
        throw run_stop(ending::call_limit, "the run made more primitive calls than its limit");
    step(cost);
}

void machine::idle(vtime d) {
    enter(0);
    idle_until(now_ + d);
}

// ---- interrupt lines and the controllers ----

// The bus line a card's jumper drives: on an AT, IRQ 2 of the bus is the slave's IR1.
static int bus_line(int irq) {
    return irq == 2 ? 9 : irq;
}

void machine::update_lines() {
    unsigned levels = 0;
    if (irq0_level_) levels |= 1u << 0;
    if (irq1_level_) levels |= 1u << 1;
    // Cards sharing a line: the IRQ drivers of those with OUT2 set add up.
    for (const auto& u : uarts_)
        if (u->irq_output()) levels |= 1u << bus_line(u->irq());
    for (int i = 0; i < 8; ++i)
        slave_.set_input(i, (levels >> (8 + i)) & 1u);
    for (int i = 0; i < 8; ++i)
        if (i != 2) master_.set_input(i, (levels >> i) & 1u);
    master_.set_input(2, slave_.int_output()); // the cascade
}

void machine::eoi(pic8259& p) {
    p.write(false, 0x20);
    update_lines();
}

void machine::take_interrupts() {
    while (if_ && master_.int_output()) {
        int ir = master_.acknowledge();
        uint8_t vector = static_cast<uint8_t>(master_.vector_base() + ir);
        if (ir == 2) vector = static_cast<uint8_t>(slave_.vector_base() + slave_.acknowledge());
        update_lines();
        if (!host_clock_) advance_devices(now_ + cost.interrupt);
        if_ = false;
        ++activity_;
        dispatch(vector, true);
        if_ = true; // IRET gives back the flags of the interrupted code, IF set
        if (!host_clock_) advance_devices(now_ + cost.iret);
    }
}

void machine::raise_int(uint8_t n) {
    bool saved = if_;
    if (!host_clock_) advance_devices(now_ + cost.interrupt);
    if_ = false;
    dispatch(n, false);
    if_ = saved;
}

void machine::dispatch(uint8_t n, bool hardware) {
    far_address a = ivt(n);
    interrupt_handler fn = handler_at(a);
    int system = fn ? -1 : system_vector_number(a);
    if (recording_)
        rec_.interrupts.push_back(
            {now_, n, hardware, a, fn != nullptr, static_cast<uint8_t>(handler_stack_.size() + 1)});
    if (!fn && system < 0) {
        char why[96];
        std::snprintf(why, sizeof why, "int %02Xh went to %04X:%04X, where there is no code", n,
                      a.segment, a.offset);
        note(why);
        throw run_stop(ending::wild_jump, why);
    }
    handler_stack_.push_back(n);
    if (fn)
        fn();
    else
        system_handler(static_cast<uint8_t>(system));
    handler_stack_.pop_back();
}

// What the BIOS and DOS do when their own handler is reached (through whatever vector).
void machine::system_handler(uint8_t n) {
    if (n == 0x08) { // timer tick: the BIOS counts it and calls the user tick hook
        raise_int(0x1C);
        eoi(master_);
    } else if (n == 0x09) {
        // The keyboard: reading the scan code ends the 8042's request; Ctrl-Break makes the
        // BIOS raise int 1Bh before it acknowledges.
        irq1_level_ = false;
        update_lines();
        if (break_pending_) {
            --break_pending_;
            note("ctrl-break");
            raise_int(0x1B);
        }
        eoi(master_);
        if (break_pending_) {
            irq1_level_ = true;
            update_lines();
        }
    } else if (n >= 0x0A && n <= 0x0F) {
        eoi(master_); // an IRQ nobody claimed: acknowledged and ignored
    } else if (n == 0x71) {
        eoi(slave_); // IRQ 9 is the bus line of IRQ 2: the BIOS passes it on to int 0Ah
        raise_int(0x0A);
    } else if (n >= 0x70 && n <= 0x77) {
        eoi(slave_);
        eoi(master_);
    } else if (n == 0x23) {
        note("ctrl-c ended the program");
        throw run_stop(ending::ctrl_c, "DOS's Ctrl-C handler ended the program");
    }
    // Everything else (1Bh, 1Ch, ...) returns at once.
}

void machine::ctrl_break() {
    ++break_pending_;
    if (!irq1_level_) {
        irq1_level_ = true;
        update_lines();
    }
}

void machine::ctrl_break_at(vtime t) {
    at_time(t, [](machine& m) { m.ctrl_break(); });
}

// ---- hooks ----

void machine::at_time(vtime t, hook fn) {
    time_hooks_.insert({t, std::move(fn)});
}

void machine::at_port_access(uint64_t n, hook fn) {
    port_hooks_.push_back({n, 0, access::read, 0, 0, std::move(fn), false});
}

void machine::before_port(uint16_t port, access dir, hook fn, unsigned occurrence) {
    port_hooks_.push_back({0, port, dir, occurrence, 0, std::move(fn), false});
}

void machine::run_time_hooks() {
    while (!time_hooks_.empty() && time_hooks_.begin()->first <= now_) {
        hook fn = std::move(time_hooks_.begin()->second);
        time_hooks_.erase(time_hooks_.begin());
        fn(*this);
    }
}

void machine::run_port_hooks(uint16_t port, access dir) {
    uint64_t number = port_count_ + 1;
    for (size_t i = 0; i < port_hooks_.size(); ++i) {
        port_hook& h = port_hooks_[i];
        if (h.fired) continue;
        bool due = h.number ? h.number == number
                            : (h.port == port && h.dir == dir && ++h.seen == h.occurrence);
        if (!due) continue;
        h.fired = true;
        hook fn = h.fn; // the hook may add hooks
        fn(*this);
        take_interrupts();
    }
}

// ---- port accesses ----

void machine::log_access(uint16_t port, uint8_t value, bool write) {
    ++port_count_;
    ++activity_;
    if (!recording_) return;
    int16_t vector = handler_stack_.empty() ? -1 : handler_stack_.back();
    rec_.ports.push_back(
        {now_, port, value, write, static_cast<uint8_t>(handler_stack_.size()), vector});
}

uint8_t machine::in(uint16_t port) {
    enter(cost.port_access);
    run_port_hooks(port, access::read);
    uint8_t value = 0xFF; // nothing answers: the bus floats high
    if (port == 0x20 || port == 0x21) {
        value = master_.read(port & 1);
    } else if (port == 0xA0 || port == 0xA1) {
        value = slave_.read(port & 1);
    } else {
        for (auto& u : uarts_)
            if (u->decodes(port)) value = u->read(port);
    }
    log_access(port, value, false);
    update_lines();
    return value;
}

void machine::out(uint16_t port, uint8_t value) {
    enter(cost.port_access);
    run_port_hooks(port, access::write);
    if (port == 0x20 || port == 0x21) {
        master_.write(port & 1, value);
    } else if (port == 0xA0 || port == 0xA1) {
        slave_.write(port & 1, value);
    } else {
        for (auto& u : uarts_)
            if (u->decodes(port)) u->write(port, value);
    }
    log_access(port, value, true);
    update_lines();
}

// ---- the interrupt flag ----

void machine::cli() {
    enter(cost.flag);
    if_ = false;
}

void machine::sti() {
    enter(cost.flag);
    if_ = true;
}

uint16_t machine::save_off() {
    enter(cost.flag);
    uint16_t flags = if_ ? 0x0202 : 0x0002;
    if_ = false;
    return flags;
}

void machine::restore(uint16_t flags) {
    enter(cost.flag);
    if_ = (flags & 0x0200) != 0;
}

// ---- vectors ----

far_address machine::dos_get_vector(uint8_t n) {
    enter(cost.dos_call);
    return ivt(n);
}

void machine::dos_set_vector(uint8_t n, far_address value) {
    enter(cost.dos_call);
    // DOS writes both words with interrupts disabled.
    write_word(static_cast<uint16_t>(4 * n), value.offset);
    write_word(static_cast<uint16_t>(4 * n + 2), value.segment);
    if (recording_) rec_.vector_writes.push_back({now_, n, value, false});
}

void machine::ivt_write(uint8_t n, far_address value) {
    // Two word writes: with interrupts enabled one could come between them and find the
    // vector half written.
    enter(cost.memory);
    write_word(static_cast<uint16_t>(4 * n + 2), value.segment);
    step(cost.memory);
    write_word(static_cast<uint16_t>(4 * n), value.offset);
    if (recording_) rec_.vector_writes.push_back({now_, n, value, true});
}

far_address machine::entry_for(interrupt_handler handler) {
    enter(0);
    size_t i = 0;
    while (i < entries_.size() && entries_[i] != handler)
        ++i;
    if (i == entries_.size()) entries_.push_back(handler);
    return {static_cast<uint16_t>(entry_offset + entry_size * i), program_segment};
}

// ---- timer ----

void machine::wait_ms(uint16_t n) {
    enter(cost.flag);
    vtime end = now_ + ms(n);
    if (!host_clock_) {
        idle_until(end);
        return;
    }
    for (;;) {
        idle_until(std::min(end, std::max(now_, host_now())));
        if (now_ >= end) return;
        host_sleep(std::min<vtime>(end - now_, ms(1)));
    }
}

uint32_t machine::timer_clocks() {
    enter(cost.timer_read);
    // Channel 0 as the BIOS runs it (mode 3, count 65536): the latched count falls by 2 per
    // input clock and wraps every 32768 clocks, and the running count is pieced together
    // from the differences, the way the DOS build does it. Reads more than 27.5 ms apart
    // lose whole wraps there, and so they do here.
    uint64_t clocks =
        static_cast<uint64_t>(static_cast<unsigned __int128>(now_) * 1193182u / sec(1));
    uint16_t count = static_cast<uint16_t>(0u - clocks * 2u);
    timer_total_ += static_cast<uint16_t>(timer_last_ - count) >> 1;
    timer_last_ = count;
    return timer_total_;
}

// ---- keyboard ----

void machine::take_ctrl_c() {
    keyboard_->take();
    note("ctrl-c taken by DOS");
    raise_int(0x23); // an IRET from the handler lets DOS carry on
}

bool machine::dos_key_ready() {
    enter(cost.dos_call);
    for (;;) {
        uint8_t byte;
        if (!keyboard_->peek(now_, byte)) break;
        if (byte != 0x03) return true;
        take_ctrl_c();
    }
    // An idle loop of key polls must not keep a host core busy.
    if (host_clock_ && activity_ == activity_at_poll_) host_sleep(ms(1));
    activity_at_poll_ = activity_;
    return false;
}

void machine::wait_for_key() {
    if (host_clock_) {
        host_sleep(ms(1));
        step(0);
        return;
    }
    vtime next = next_event_time();
    if (next == never)
        throw run_stop(ending::time_limit, "the program waits for a key that never comes");
    idle_until(std::max(next, now_ + 1));
}

uint8_t machine::dos_key_read() {
    enter(cost.dos_call);
    for (;;) {
        uint8_t byte;
        if (keyboard_->peek(now_, byte)) {
            keyboard_->take();
            ++activity_;
            return byte;
        }
        wait_for_key();
    }
}

// ---- screen and standard output ----

void machine::bios_screen_clear() {
    enter(cost.screen_clear);
    if (recording_) rec_.screen_clears.push_back({now_, console_offset_});
    console_->screen_clear();
    ++activity_;
}

void machine::dos_write(const uint8_t* bytes, uint16_t n) {
    enter(cost.dos_call + n * cost.console_byte);
    if (ctrl_c_on_console_output && console_->is_device()) {
        uint8_t byte;
        while (keyboard_->peek(now_, byte) && byte == 0x03)
            take_ctrl_c();
    }
    if (recording_)
        rec_.console.push_back({now_, std::string(reinterpret_cast<const char*>(bytes), n)});
    console_->write(bytes, n);
    console_offset_ += n;
    ++activity_;
}

bool machine::dos_stdout_is_device() {
    enter(cost.dos_call);
    return console_->is_device();
}

// ---- files ----

static const int16_t first_handle = 5; // 0-4 are the standard devices
static const int16_t handle_count = 20;

int16_t machine::dos_open(const char* path) {
    enter(cost.dos_call);
    ++activity_;
    int16_t h = first_handle;
    while (h < handle_count && handles_.count(h))
        ++h;
    if (h == handle_count) return -1; // too many open files
    std::unique_ptr<open_file> f = disk_->open(path ? path : "");
    if (!f) return -1;
    handles_[h] = std::move(f);
    return h;
}

int16_t machine::dos_read(int16_t handle, uint8_t* buffer, uint16_t n) {
    enter(cost.dos_call);
    ++activity_;
    auto f = handles_.find(handle);
    if (f == handles_.end()) return -1;
    return static_cast<int16_t>(f->second->read(buffer, n));
}

void machine::dos_close(int16_t handle) {
    enter(cost.dos_call);
    ++activity_;
    handles_.erase(handle);
}

// ---- a run ----

void machine::begin_run() {
    run_calls_start_ = calls_;
    run_start_ = now_;
    handler_stack_.clear();
    if_ = true;
    for (int i = 0; i < 3; ++i)
        psp_vectors_[i] = ivt(static_cast<uint8_t>(0x22 + i));
}

void machine::end_run(ending how) {
    handler_stack_.clear();
    // What DOS does when a program ends, whichever way: its files are closed, and the
    // terminate, Ctrl-C and critical-error vectors come back from its PSP.
    handles_.clear();
    for (int i = 0; i < 3; ++i) {
        uint8_t n = static_cast<uint8_t>(0x22 + i);
        write_word(static_cast<uint16_t>(4 * n), psp_vectors_[i].offset);
        write_word(static_cast<uint16_t>(4 * n + 2), psp_vectors_[i].segment);
    }
    if_ = true;
    run_start_ = now_; // what a test does after the run has limits of its own
    run_calls_start_ = calls_;
    note(std::string("run ") + ending_name(how));
}

} // namespace vpc
