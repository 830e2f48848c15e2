// The AT bus's interrupt lines as a card meets them: which IRQ jumpers have a line, and
// which of the sixteen lines into the two 8259A each one drives.
#pragma once

namespace vpc {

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

} // namespace vpc
