// The CPU's interrupt side: the interrupt flag (IF), the handlers in progress, and what the
// CPU does between two instructions when INTR is up and IF set: INTA (the bus gives the
// vector), the flags pushed and IF cleared, the far call through the vector table, and IRET
// (IF set again). A software INT or a far call to a handler goes through the same table
// without INTA. The board (board.h) spends the bus cycles, keeps the record and runs BIOS's
// and DOS's own handlers; the program's handlers the CPU calls itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc.h"
#include "platform/vpc/at_bus.h"
#include "platform/vpc/board.h"
#include "platform/vpc/scheduler.h"
#include "platform/vpc/trace.h"
#include "platform/vpc/vector_table.h"

namespace vpc {

class cpu {
  public:
    cpu(board& b, const scheduler& sched, at_bus& bus, const vector_table& vectors)
        : board_(b), sched_(sched), bus_(bus), vectors_(vectors) {}

    // ---- the flag ----
    bool interrupt_flag() const { return if_; }
    void cli() { if_ = false; }
    void sti() { if_ = true; }
    uint16_t save_off() { // FLAGS with IF (0200h) as it was; IF cleared
        uint16_t flags = if_ ? 0x0202 : 0x0002;
        if_ = false;
        return flags;
    }
    void restore(uint16_t flags) { if_ = (flags & 0x0200) != 0; }
    // An interrupt the CPU would take now.
    bool interrupt_due() const { return if_ && bus_.intr(); }

    // ---- taking interrupts ----
    // Between two instructions: every request INTR raises while IF lets it.
    void take_interrupts() {
        while (interrupt_due())
            take_one();
    }
    // INT n: the flag does not matter, and comes back as it was.
    void raise_int(uint8_t n);
    // PUSHF and CALL FAR: the handler at a runs as if int n had reached it.
    void call_far(far_address a, uint8_t n);

    // ---- the handlers in progress ----
    int depth() const { return static_cast<int>(handler_stack_.size()); }
    int16_t current_vector() const { return handler_stack_.empty() ? -1 : handler_stack_.back(); }
    // As DOS starts or ends a program: no handler in progress, interrupts enabled.
    void reset() {
        handler_stack_.clear();
        if_ = true;
    }

    void set_trace(trace_probe* probe) { trace_ = probe; }

    // AX as a handler sees it, where DOS passes a value in a register: int 24h gets its
    // flags in AH and the drive in AL, and gives its answer in AL.
    uint16_t ax = 0;

  private:
    void take_one();
    void dispatch_to(far_address a, uint8_t n, bool hardware);

    board& board_;
    const scheduler& sched_;
    at_bus& bus_;
    const vector_table& vectors_;
    bool if_ = true; // DOS starts a program with interrupts enabled
    std::vector<int16_t> handler_stack_;
    trace_probe* trace_ = nullptr;
};

} // namespace vpc
