// The CPU taking interrupts and going through the vector table.
#include "platform/vpc/cpu.h"

namespace vpc {

// Taken only with IF set, which is why IF can simply be set again at the end instead of being
// saved.
void cpu::take_one() {
    uint8_t vector = bus_.acknowledge();
    board_.interrupt_cycles();
    if_ = false;
    board_.interrupt_taken();
    dispatch_to(vectors_.get(vector), vector, true);
    if_ = true; // IRET gives back the flags of the interrupted code, IF set
    board_.iret_cycles();
}

void cpu::raise_int(uint8_t n) {
    bool saved = if_;
    board_.interrupt_cycles();
    if_ = false;
    dispatch_to(vectors_.get(n), n, false);
    if_ = saved;
}

// Unlike raise_int, this leaves IF as the caller had it while the handler runs; a change the
// handler makes to it is undone.
void cpu::call_far(far_address a, uint8_t n) {
    bool saved = if_;
    dispatch_to(a, n, false);
    if_ = saved;
}

// The address picks the code, n only labels it: with n 1Ch and a the system address of 08h, system
// handler 08h runs.
void cpu::dispatch_to(far_address a, uint8_t n, bool hardware) {
    interrupt_handler fn = vectors_.handler_at(a);
    int system = fn ? -1 : vectors_.system_vector_number(a);
    board_.entering(n, hardware, a, fn != nullptr, static_cast<uint8_t>(handler_stack_.size() + 1));
    if (!fn && system < 0) board_.no_code(n, a);
    handler_stack_.push_back(n);
    if (fn) {
        if (trace_) trace_->handler_entered(sched_.now(), n);
        fn();
        if (trace_) trace_->handler_left(sched_.now(), n);
    } else
        board_.system_handler(static_cast<uint8_t>(system));
    // An exception from a handler skips this pop; reset empties the stack.
    handler_stack_.pop_back();
}

} // namespace vpc
