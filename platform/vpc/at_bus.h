// The AT bus: the I/O ports decoded to the two 8259A and the serial cards, a test's hooks
// before an access and the record of every access, and the sixteen interrupt lines from the
// board's timer and keyboard and the cards' IRQ wires into the controllers (the slave
// cascaded on the master's IR2), as the CPU's INTR and INTA meet them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/vpc/pic.h"
#include "platform/vpc/record.h"
#include "platform/vpc/sanitize.h"
#include "platform/vpc/scheduler.h"
#include "platform/vpc/uart.h"

namespace vpc {

enum class access { read, write };

// The line a card's jumper drives: the AT's IRQ 2 wire is IRQ 9 (the slave's IR1, whose
// BIOS handler passes it on to int 0Ah); every other jumper is its own line.
constexpr int bus_line(int irq) {
    return irq == 2 ? 9 : irq;
}

// Whether the bus has a line for a card's jumper: 2-7, 9-12, 14 and 15 (0, 1, 8 and 13 are
// the board's own: the timer, the keyboard, the clock and the coprocessor).
constexpr bool irq_on_bus(int irq) {
    return irq == 2 || (irq >= 3 && irq <= 7) || (irq >= 9 && irq <= 12) || irq == 14 || irq == 15;
}

class at_bus {
  public:
    // Controller 0 the master (20h/21h, vectors 08h-0Fh), 1 the slave (A0h/A1h, 70h-77h),
    // masked as SeaBIOS leaves them at the DOS prompt (machine.h).
    at_bus() : master_(0x08, 0xB8), slave_(0x70, 0x8E) {
        port_hooks_.reserve(4); // a test has a few hooks (a fuzz run builds thousands of boards)
    }

    pic8259& pic(int n) { return n ? slave_ : master_; }
    const pic8259& pic(int n) const { return n ? slave_ : master_; }
    // The cards, in the order they were added.
    std::vector<std::unique_ptr<uart>>& cards() { return cards_; }
    const std::vector<std::unique_ptr<uart>>& cards() const { return cards_; }
    uart& add_card(std::unique_ptr<uart> u);
    // The card that decodes port, or null.
    uart* card_at(uint16_t port) const {
        if (by_base_) return looked_up(port);
        for (const auto& u : cards_)
            if (u->decodes(port)) return u.get();
        return nullptr;
    }
    // The cards that may do something by themselves or drive their IRQ wire, in the order
    // they became so: every card but the idle ones (uart::idle), which the board need not
    // run. A machine with thousands of cards wired to nothing costs what its busy ones do.
    const busy_cards& busy() const { return busy_; }

    // The board's own lines: IRQ 0 (the timer's OUT0) and IRQ 1 (the keyboard controller).
    // Set here; the controllers see it at the next update_lines.
    void set_board_line(int irq, bool level) { (irq ? irq1_ : irq0_) = level; }
    bool board_line(int irq) const { return irq ? irq1_ : irq0_; }
    // Every line as its driver now holds it, into the controllers: only a line that changed
    // can make an edge.
    void update_lines();
    // A handler's non-specific EOI to controller n.
    void eoi(int n);

    // The CPU's INTR pin, and INTA: the vector of the request it takes (the slave's, through
    // the cascade).
    bool intr() const { return master_.int_output(); }
    uint8_t acknowledge();

    // An I/O read at `now`: the value, and what it did (the controllers' registers change
    // only when written; a card says what its read did). Nothing answers: the bus floats high.
    struct read_result {
        uint8_t value;
        read_effect effect;
    };
    read_result read(uint16_t port, vtime now) {
        if (port == 0x20 || port == 0x21) return {master_.read(port & 1), read_effect::steady};
        if (port == 0xA0 || port == 0xA1) return {slave_.read(port & 1), read_effect::steady};
        uart* u = card_at(port);
        if (!u) return {0xFF, read_effect::steady};
        u->skip_to(now); // an idle card's clock stays behind until it is reached
        uint8_t value = u->read(port);
        return {value, u->last_read()};
    }
    // An I/O write at `now`: whether it went to the cards' range (not a controller), and
    // then the longest character time of the cards as they now stand. (Two words: returned
    // in registers, with no stack slot: sanitize.h.)
    struct write_result {
        bool to_cards;
        vtime slowest_frame;
    };
    write_result write(uint16_t port, uint8_t value, vtime now) {
        if (port == 0x20 || port == 0x21) {
            master_.write(port & 1, value);
            return {false, 0};
        }
        if (port == 0xA0 || port == 0xA1) {
            slave_.write(port & 1, value);
            return {false, 0};
        }
        uart* u = card_at(port);
        if (u) {
            u->skip_to(now);
            u->write(port, value); // a card written is busy from now on
        }
        // An idle card was never programmed: its reset frame is shorter than the pacing's
        // least lead, so only the busy ones can matter.
        write_result r = {true, 0};
        for (const uart* u : busy_)
            if (u->frame_time() > r.slowest_frame) r.slowest_frame = u->frame_time();
        return r;
    }

    // ---- a test's hooks before an access (each fires once) ----
    // Before the n-th access (counting from 1; every access counts, a handler's too).
    void hook_access(uint64_t n, scheduler::hook fn) {
        port_hooks_.push_back({n, 0, access::read, 0, 0, std::move(fn), false});
        ++port_hooks_waiting_;
    }
    // Before the k-th access to a port in one direction.
    void hook_port(uint16_t port, access dir, unsigned occurrence, scheduler::hook fn) {
        port_hooks_.push_back({0, port, dir, occurrence, 0, std::move(fn), false});
        ++port_hooks_waiting_;
    }
    bool hooks_waiting() const { return port_hooks_waiting_ != 0; }
    // The next hook due before access `number` (to port, in dir), looking from *next on (0
    // at first; a hook run meanwhile may add hooks): false when there is none.
    bool due_hook(uint64_t number, uint16_t port, access dir, size_t& next, scheduler::hook& fn) {
        while (next < port_hooks_.size()) {
            port_hook& h = port_hooks_[next++];
            if (h.fired) continue;
            bool due = h.number ? h.number == number
                                : (h.port == port && h.dir == dir && ++h.seen == h.occurrence);
            if (!due) continue;
            h.fired = true;
            --port_hooks_waiting_;
            fn = std::move(h.fn);
            return true;
        }
        return false;
    }

    // ---- the record of accesses ----
    uint64_t accesses() const { return accesses_; }
    // Where each access is recorded (null: counted only).
    void record_into(std::vector<port_access>* log) { log_ = log; }
    bool recording() const { return log_ != nullptr; }
    // An access done: counted, or (recording) counted and recorded with the code that did it,
    // `depth` handlers deep, in the one of vector `vector` (-1: none); only a recording
    // machine builds the entry.
    void counted() { ++accesses_; }
    LINEA_OUT_OF_LINE void recorded(vtime now, uint16_t port, uint8_t value, bool write,
                                    uint8_t depth, int16_t vector) {
        ++accesses_;
        log_->push_back({now, port, value, write, depth, vector});
    }

  private:
    struct port_hook {
        uint64_t number; // 0: match port and direction instead
        uint16_t port;
        access dir;
        unsigned occurrence, seen;
        scheduler::hook fn;
        bool fired;
    };

    pic8259 master_, slave_;
    std::vector<std::unique_ptr<uart>> cards_;
    busy_cards busy_;
    // Past a few cards, the decode looks the base up (none for a board of a few: a fuzz run
    // builds thousands of boards, each with a card or two).
    static constexpr size_t few_cards = 8;
    std::unique_ptr<std::map<uint16_t, uart*>> by_base_; // one word on the board while unused
    LINEA_OUT_OF_LINE uart* looked_up(uint16_t port) const;
    bool irq0_ = false, irq1_ = false;
    unsigned levels_ = 0; // IRQ 0-15 as the controllers last saw them
    std::vector<port_hook> port_hooks_;
    size_t port_hooks_waiting_ = 0; // not fired yet
    uint64_t accesses_ = 0;
    std::vector<port_access>* log_ = nullptr;
};

} // namespace vpc
