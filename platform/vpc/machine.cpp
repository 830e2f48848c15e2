#include "platform/vpc/machine.h"

#include <algorithm>
#include <cstring>
#include <iomanip>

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
    case ending::host_stop:
        return "stopped by the host";
    case ending::critical_abort:
        return "ended by Abort at DOS's critical-error prompt";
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
    u.set_trace(trace_);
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

void machine::set_trace(trace_probe* probe) {
    trace_ = probe;
    for (auto& u : uarts_)
        u->set_trace(probe);
}

// ---- time ----

void machine::use_clock(clock& c) {
    clock_ = &c;
    limits_on_ = false;
    last_look_ = now_;
    keep_step(false);
}

void machine::note(const std::string& text) {
    if (recording_) rec_.notes.push_back({now_, text});
}

vtime machine::next_sent_time() const {
    vtime e = never;
    for (const auto& u : uarts_)
        e = std::min(e, u->next_sent());
    return e;
}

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
    advance_timer(t);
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

void machine::step(vtime cost, bool to_line) {
    idle_until(now_ + cost);
    if (!clock_) return;
    if (if_) {
        keep_step(to_line);
    } else if (to_line && now_ > clock_->now() + ahead_limit) {
        // A character written with interrupts off (as the driver does): the host catches up
        // before it starts; the machine takes what fell due when the flag is set again.
        clock_->wait_until(now_);
    }
}

// With a clock the machine catches up with it event by event, taking interrupts between
// them, so that whatever the host was late for still happens in its order and nothing
// overruns for it. It also has the host look for input now and then, for a program that is
// busy and never waits. A busy program (one polling a port) spends the modelled costs of
// its calls faster than the host's time passes: ahead by more than ahead_limit when a
// character starts out or is on its way, the machine waits for the host. Unchecked it ran ten times
// ahead while sending, so its bytes left in bursts and the far end's bytes, which come at
// the host's pace, arrived a tenth as fast. With nothing being sent, running ahead only
// shifts the next sleep (the host sleeps until the machine's time): a stretch of received
// bytes shown at the modelled speed of DOS costs no extra wake-ups.
void machine::keep_step(bool to_line) {
    vtime t = clock_->now();
    if (t > now_) idle_until(t);
    if (now_ > t + ahead_limit && (to_line || next_sent_time() != never)) {
        last_look_ = now_;
        clock_->wait_until(now_);
        return;
    }
    if (t >= last_look_ + look_interval) {
        last_look_ = t;
        clock_->wait_until(0);
    }
}

// Nothing to do before `until`, with a clock: the host sleeps (standard output written
// first), waking early for a key or a line.
void machine::wait_for_host(vtime until) {
    console_->flush();
    clock_->wait_until(until);
    last_look_ = clock_->now(); // it has just looked
}

void machine::enter(vtime cost, bool to_line) {
    ++calls_;
    if (limits_on_ && calls_ - run_calls_start_ > limit.calls)
        throw run_stop(ending::call_limit, "the run made more primitive calls than its limit");
    step(cost, to_line);
}

void machine::idle(vtime d) {
    enter(0);
    idle_until(now_ + d);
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
        for (auto& u : uarts_) {
            if (!u->decodes(port)) continue;
            bool data = (port & 7) == 0 && !(u->lcr() & lcr_dlab) && u->rx_waiting();
            value = u->read(port);
            if (data) ++bytes_to_show_;
        }
    }
    log_access(port, value, false);
    update_lines();
    return value;
}

void machine::out(uint16_t port, uint8_t value) {
    bool to_line = false;
    for (const auto& u : uarts_)
        to_line = to_line || (u->decodes(port) && (port & 7) == 0 && !(u->lcr() & lcr_dlab));
    enter(cost.port_access, to_line);
    run_port_hooks(port, access::write);
    uint8_t master_mask = master_.imr(), slave_mask = slave_.imr();
    if (port == 0x20 || port == 0x21) {
        master_.write(port & 1, value);
    } else if (port == 0xA0 || port == 0xA1) {
        slave_.write(port & 1, value);
    } else {
        for (auto& u : uarts_)
            if (u->decodes(port)) u->write(port, value);
    }
    look_at_write(port, master_mask, slave_mask);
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

} // namespace vpc
