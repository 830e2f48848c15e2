// The 8259A programmable interrupt controller, as a PC/AT uses two of them: edge-triggered
// requests, fixed priorities (IR0 highest), fully nested, non-specific EOI.
#pragma once

#include <cstdint>

namespace vpc {

class pic8259 {
  public:
    pic8259(uint8_t vector_base, uint8_t mask) : imr_(mask), base_(vector_base) {}

    // The level on one IR input. A rising edge sets the request; a request whose line
    // drops before it is acknowledged goes away again (the 8259A needs the line held high
    // until INTA).
    void set_input(int ir, bool level);

    // The IR that would be served now (requested, unmasked, above everything in service),
    // or -1. The INT output is high exactly when there is one.
    int pending() const;
    // Asked at every call: no request unmasked is the common case, and needs no ranking.
    bool int_output() const { return (irr_ & ~imr_) && pending() >= 0; }

    // INTA: the pending IR goes into service; gives its IR number (7 with nothing pending:
    // the spurious IR7, which sets no in-service bit).
    int acknowledge();

    // Port cycles: a0 false is 20h/A0h, true is 21h/A1h.
    uint8_t read(bool a0) const;
    void write(bool a0, uint8_t value);

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }
    uint8_t vector_base() const { return base_; }

  private:
    int highest_in_service() const; // 8 when none
    uint8_t irr_ = 0, isr_ = 0, imr_, lines_ = 0;
    uint8_t base_;
    bool read_isr_ = false; // OCW3 picks what a read of the even port gives
    int init_step_ = 0;     // 2..4 while ICW2..ICW4 are expected
    bool single_ = false, needs_icw4_ = false;
};

} // namespace vpc
