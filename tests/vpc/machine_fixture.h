// A machine made current for one test, and small helpers that program a card the way a
// driver does.
#pragma once

#include <gtest/gtest.h>

#include "platform/vpc/vpc.h"

struct machine_fixture : ::testing::Test {
    vpc::machine m;
    vpc::machine_scope scope{m};

    // Rate and frame (LCR without DLAB), FIFO Control, and MCR.
    void setup_uart(uint16_t base, uint16_t divisor, uint8_t lcr, uint8_t fcr = 0x00,
                    uint8_t mcr = 0x0B) {
        m.out(base + 3, 0x80);
        m.out(base + 0, static_cast<uint8_t>(divisor));
        m.out(base + 1, static_cast<uint8_t>(divisor >> 8));
        m.out(base + 3, lcr);
        m.out(base + 2, fcr);
        m.out(base + 4, mcr);
    }
    void unmask(int irq) {
        uint16_t port = irq < 8 ? 0x21 : 0xA1;
        m.out(port, static_cast<uint8_t>(m.in(port) & ~(1u << (irq & 7))));
    }
    // Moves the clock on with the CPU idle (interrupts as the flag allows).
    void idle_to(vpc::vtime t) {
        if (t > m.now()) m.idle(t - m.now());
    }
};

// One character sent at 9600 8N1, then a wait for the transmitter as the program's are
// (Line Status and the timer, over and over) begun `early` before it has left: how long
// after it left the wait read TEMT.
inline vpc::vtime temt_seen_after(vpc::machine& m, vpc::uart& u, vpc::vtime early) {
    vpc::machine_scope scope(m);
    m.out(u.base() + 3, vpc::lcr_dlab);
    m.out(u.base() + 0, 12);
    m.out(u.base() + 1, 0);
    m.out(u.base() + 3, 0x03);
    m.out(u.base() + 0, 'A');
    vpc::vtime gone = u.next_event(); // nothing else is on its way: the character leaves
    m.idle(gone - early - m.now());
    while (!(m.in(u.base() + 5) & vpc::lsr_temt))
        timer_clocks();
    return m.now() - gone;
}

// 9600 baud (divisor 12), 8N1: 10 bits of 12 * 16 / 1.8432 MHz.
constexpr vpc::vtime frame_9600_8n1 = 10ull * 12 * 16 * 1000000000ull / 1843200;
