// The serial driver on the virtual PC: the UART's programming, the IRQ line at its 8259A,
// the vector table, the ring and its handler, the modem lines and the break handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/port.h"
#include "com/rx.h"
#include "com/tx.h"
#include "platform/vpc/vpc.h"

namespace {

using vpc::ms;
using vpc::us;

// The vector and the 8259A mask port and bit of an IRQ line on an AT, where the bus pin of
// the PC's IRQ 2 is IRQ 9.
int line_of(int irq) {
    return irq == 2 ? 9 : irq;
}
uint8_t vector_of(int irq) {
    int line = line_of(irq);
    return line < 8 ? 0x08 + line : 0x70 + line - 8;
}
uint16_t mask_port_of(int irq) {
    return line_of(irq) < 8 ? 0x21 : 0xA1;
}
uint8_t mask_bit_of(int irq) {
    return uint8_t(1u << (line_of(irq) & 7));
}
int pic_of(int irq) {
    return line_of(irq) < 8 ? 0 : 1;
}

// Runs body on a machine with the driver's statics zero, as at program start; fails the
// test if the run did not come back by itself.
void on(vpc::machine& m, const std::function<void()>& body) {
    vpc::run_result r = vpc::run_code(m, [&] {
        body();
        return int16_t(0);
    });
    ASSERT_TRUE(r.returned()) << r << "\n" << m.rec().tail();
}

void open_port(uint16_t base, int irq, uint16_t baud = 9600, char parity = 'N', int data = 8,
               int stop = 1) {
    com_mask_irq(int16_t(irq));
    com_open(baud, parity, int16_t(data), int16_t(stop), base, int16_t(irq));
}

// The card's clock, 1.8432 MHz, divided by 16: the rate a divisor of 1 gives.
constexpr uint32_t uart_clock_16 = 115200;

TEST(baud_divisor, follows_the_table_and_runs_anything_else_at_9600) {
    for (uint16_t baud : {300, 1200, 2400, 4800, 9600, 19200, 38400})
        EXPECT_EQ(baud_divisor(baud), uart_clock_16 / baud) << baud;
    for (uint16_t baud : {110, 600, 0, 65535, 57600})
        EXPECT_EQ(baud_divisor(baud), uart_clock_16 / 9600) << baud;
}

TEST(com_open, programs_the_uart_in_order) {
    struct {
        uint16_t baud;
        char parity;
        int data, stop;
        uint8_t lcr;
        uint16_t divisor;
    } cases[] = {
        {9600, 'N', 8, 1, 0x03, 0x000C}, {38400, 'E', 7, 1, 0x1A, 0x0003},
        {300, 'O', 7, 2, 0x0E, 0x0180},  {1200, 'E', 8, 2, 0x1F, 0x0060},
        {2400, 'E', 7, 2, 0x1E, 0x0030}, {19200, 'O', 8, 1, 0x0B, 0x0006},
        {110, 'N', 7, 1, 0x02, 0x000C},
    };
    for (const auto& c : cases) {
        vpc::machine m;
        vpc::uart& u = m.add_uart(0x2F8, 3);
        on(m, [&] { open_port(0x2F8, 3, c.baud, c.parity, c.data, c.stop); });
        EXPECT_EQ(u.lcr(), c.lcr) << c.baud << c.parity << c.data << c.stop;
        EXPECT_EQ(u.divisor(), c.divisor);
        EXPECT_EQ(u.mcr(), 0x0B);
        EXPECT_EQ(u.ier(), 0x01);
        EXPECT_TRUE(u.fifo_enabled());
        EXPECT_EQ(u.trigger_level(), 4);
        // Every write to the card, in order.
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const auto& a : m.rec().ports)
            if (a.write && (a.port & ~7u) == 0x2F8)
                writes.push_back({uint16_t(a.port - 0x2F8), a.value});
        std::vector<std::pair<uint16_t, uint8_t>> want = {{3, 0x80},
                                                          {0, uint8_t(c.divisor)},
                                                          {1, uint8_t(c.divisor >> 8)},
                                                          {3, c.lcr},
                                                          {2, 0x47},
                                                          {4, 0x0B},
                                                          {1, 0x01}};
        EXPECT_EQ(writes, want);
    }
}

// com_open's last look at the receiver: after IER is set, IIR read; with no received-data
// interrupt shown (C1h on an idle 16550A, 01h on an 8250 whose handler has already taken the
// byte) one read of the Receiver Buffer leaves the receiver empty; with one shown (a byte
// waiting on a card whose IRQ jumper is not the line the program serves) the receiver is
// left alone.
TEST(com_open, reads_the_receiver_once_unless_iir_shows_data) {
    struct {
        vpc::chip chip;
        int jumper;
        const char* before; // received before com_open
        uint8_t iir;
        bool reads_rbr;
    } cases[] = {
        {vpc::chip::ns16550a, 4, "", 0xC1, true},
        {vpc::chip::ns8250, 4, "", 0x01, true},
        {vpc::chip::ns8250, 4, "q", 0x01, true},
        {vpc::chip::ns8250, 3, "q", 0x04, false},
    };
    for (const auto& c : cases) {
        vpc::machine m;
        vpc::uart& u = m.add_uart(0x3F8, c.jumper, c.chip);
        if (c.before[0]) u.connect_peer().send_at(ms(1), c.before);
        size_t waiting = 9;
        on(m, [&] {
            wait_ms(5);
            open_port(0x3F8, 4);
            waiting = u.rx_waiting();
        });
        // The card's accesses in the main flow after the write of IER.
        std::vector<std::pair<uint16_t, uint8_t>> tail;
        for (const auto& a : m.rec().ports) {
            if ((a.port & ~7u) != 0x3F8 || a.in_handler()) continue;
            if (a.write && a.port == 0x3F9 && a.value == 0x01)
                tail.clear();
            else if (!a.write)
                tail.push_back({uint16_t(a.port - 0x3F8), a.value});
        }
        ASSERT_FALSE(tail.empty()) << c.iir;
        EXPECT_EQ(tail[0], (std::pair<uint16_t, uint8_t>{2, c.iir}));
        EXPECT_EQ(tail.size(), c.reads_rbr ? 2u : 1u) << int(c.iir);
        if (c.reads_rbr) {
            EXPECT_EQ(tail.back().first, 0);
        }
        EXPECT_EQ(waiting, c.reads_rbr ? 0u : 1u) << int(c.iir);
    }
}

TEST(com_open, takes_the_line_and_the_break_vectors_and_leaves_other_mask_bits) {
    for (int irq : {2, 3, 4, 5, 7, 9, 10, 11, 15}) {
        vpc::machine m;
        m.add_uart(0x3E8, irq);
        // Something else's pattern in both mask registers, our line among the masked.
        uint8_t before[2] = {uint8_t(0x5A | mask_bit_of(irq)), uint8_t(0xA5 | mask_bit_of(irq))};
        if (pic_of(irq)) before[0] &= ~0x04; // the cascade open, as an AT BIOS leaves it
        far_address irq_vector_before = m.ivt(vector_of(irq));
        far_address break_before = m.ivt(0x1B), ctrlc_before = m.ivt(0x23);
        uint8_t open_mask[2] = {}, closed_mask[2] = {};
        far_address open_vectors[3] = {}, closed_vectors[3] = {}, saved[2] = {};
        on(m, [&] {
            port_out(0x21, before[0]);
            port_out(0xA1, before[1]);
            open_port(0x3E8, irq);
            open_mask[0] = m.pic_mask(0);
            open_mask[1] = m.pic_mask(1);
            open_vectors[0] = m.ivt(vector_of(irq));
            open_vectors[1] = m.ivt(0x1B);
            open_vectors[2] = m.ivt(0x23);
            saved[0] = driver.saved_break_vector;
            saved[1] = driver.saved_ctrlc_vector;
            // And com_close gives every bit and vector back.
            com_close(int16_t(irq));
            closed_mask[0] = m.pic_mask(0);
            closed_mask[1] = m.pic_mask(1);
            closed_vectors[0] = m.ivt(vector_of(irq));
            closed_vectors[1] = m.ivt(0x1B);
            closed_vectors[2] = m.ivt(0x23);
        });
        uint8_t want = before[pic_of(irq)] & ~mask_bit_of(irq);
        EXPECT_EQ(open_mask[pic_of(irq)], want) << "irq " << irq;
        EXPECT_EQ(open_mask[1 - pic_of(irq)], before[1 - pic_of(irq)]) << "irq " << irq;
        EXPECT_EQ(open_vectors[0], m.vectors().entry_for(com_rx_isr)) << "irq " << irq;
        EXPECT_EQ(open_vectors[1], m.vectors().entry_for(com_break_handler));
        EXPECT_EQ(open_vectors[2], m.vectors().entry_for(com_break_handler));
        EXPECT_EQ(saved[0], break_before);
        EXPECT_EQ(saved[1], ctrlc_before);

        EXPECT_EQ(closed_mask[0], before[0]) << "irq " << irq;
        EXPECT_EQ(closed_mask[1], before[1]) << "irq " << irq;
        EXPECT_EQ(closed_vectors[0], irq_vector_before);
        EXPECT_EQ(closed_vectors[1], break_before);
        EXPECT_EQ(closed_vectors[2], ctrlc_before);
    }
}

TEST(com_close, leaves_a_line_unmasked_before_the_run_unmasked_and_its_vector_restored) {
    for (int irq : {2, 4, 10}) {
        vpc::machine m;
        m.add_uart(0x3F8, irq);
        uint8_t before0 = 0, before1 = 0;
        far_address vector_before = m.ivt(vector_of(irq));
        on(m, [&] {
            // The line open before the run (for IRQ 2, IRQ 9 on the slave).
            port_out(mask_port_of(irq), port_in(mask_port_of(irq)) & ~mask_bit_of(irq));
            before0 = port_in(0x21);
            before1 = port_in(0xA1);
            open_port(0x3F8, irq);
            com_settle(10);
            com_close(int16_t(irq));
        });
        EXPECT_EQ(m.pic_mask(0), before0) << "irq " << irq;
        EXPECT_EQ(m.pic_mask(1), before1) << "irq " << irq;
        EXPECT_EQ(m.ivt(vector_of(irq)), vector_before) << "irq " << irq;
        // Masked while the vector went back: the line was masked before the vector write.
        bool masked_seen = false;
        for (const auto& a : m.rec().ports)
            if (a.write && a.port == mask_port_of(irq) && (a.value & mask_bit_of(irq)))
                masked_seen = true;
        EXPECT_TRUE(masked_seen);
    }
}

// On an AT a card jumpered to IRQ 2 interrupts on IRQ 9: the program takes int 71h and the
// slave's bit 1, and leaves int 0Ah and the master's bit 2, the cascade, alone throughout.
TEST(com_open, serves_irq_2_as_irq_9_and_never_touches_the_cascade) {
    vpc::machine m;
    m.add_uart(0x2F8, 2).connect_peer().send_at(ms(50), "k");
    far_address vector_0a = m.ivt(0x0A), vector_71 = m.ivt(0x71);
    uint8_t masks[2] = {m.pic_mask(0), m.pic_mask(1)};
    far_address open_71{};
    uint8_t open_slave = 0;
    on(m, [&] {
        open_port(0x2F8, 2);
        wait_ms(100);
        open_71 = m.ivt(0x71);
        open_slave = m.pic_mask(1);
        com_close(2);
    });
    EXPECT_EQ(open_71, m.vectors().entry_for(com_rx_isr));
    EXPECT_EQ(open_slave, masks[1] & ~0x02);
    EXPECT_EQ(driver.rx_head, 1);
    EXPECT_EQ(driver.rx_buffer[0], 'k');
    EXPECT_TRUE(m.rec().writes_to(0x21).empty());
    for (const auto& w : m.rec().vector_writes)
        EXPECT_NE(w.vector, 0x0A);
    EXPECT_EQ(m.rec().interrupts_on(0x0A), 0u) << "IRQ 9 reached the program directly";
    EXPECT_EQ(m.ivt(0x0A), vector_0a);
    EXPECT_EQ(m.ivt(0x71), vector_71);
    EXPECT_EQ(m.pic_mask(0), masks[0]);
    EXPECT_EQ(m.pic_mask(1), masks[1]);
}

TEST(com_mask_irq, sets_only_the_line_bit) {
    for (int irq : {2, 3, 4, 5, 7, 9, 10, 11, 12, 15}) {
        vpc::machine m;
        uint8_t before[2] = {0, 0};
        on(m, [&] {
            port_out(0x21, 0x00);
            port_out(0xA1, 0x42 & ~mask_bit_of(irq));
            before[0] = port_in(0x21);
            before[1] = port_in(0xA1);
            com_mask_irq(int16_t(irq));
        });
        EXPECT_EQ(m.pic_mask(pic_of(irq)), before[pic_of(irq)] | mask_bit_of(irq)) << irq;
        EXPECT_EQ(m.pic_mask(1 - pic_of(irq)), before[1 - pic_of(irq)]) << irq;
    }
}

// What one receive interrupt writes to the controllers, for each line.
TEST(com_rx_isr, acknowledges_the_slave_first_and_only_for_irq_9_to_15) {
    for (int irq : {2, 3, 4, 5, 7, 9, 10, 11, 12, 15}) {
        vpc::machine m;
        vpc::uart& u = m.add_uart(0x2F8, irq);
        u.connect_peer().send_at(ms(50), "k");
        std::vector<uint16_t> eoi_ports;
        on(m, [&] {
            open_port(0x2F8, irq);
            wait_ms(100);
        });
        for (const auto& a : m.rec().ports)
            if (a.in_handler() && a.write && (a.port == 0x20 || a.port == 0xA0)) {
                EXPECT_EQ(a.value, 0x20);
                eoi_ports.push_back(a.port);
            }
        std::vector<uint16_t> want =
            pic_of(irq) ? std::vector<uint16_t>{0xA0, 0x20} : std::vector<uint16_t>{0x20};
        EXPECT_EQ(eoi_ports, want) << "irq " << irq;
        EXPECT_EQ(m.pic(0).isr(), 0) << "irq " << irq;
        EXPECT_EQ(m.pic(1).isr(), 0) << "irq " << irq;
        EXPECT_EQ(driver.rx_head, 1);
        EXPECT_EQ(driver.rx_buffer[0], 'k');
    }
}

TEST(modem_lines, change_one_bit_and_keep_out2) {
    vpc::machine m;
    vpc::uart& u = m.add_uart(0x3F8, 4);
    std::vector<uint8_t> seen;
    on(m, [&] {
        open_port(0x3F8, 4);
        seen.push_back(u.mcr());
        com_toggle_dtr();
        seen.push_back(u.mcr());
        com_toggle_dtr();
        seen.push_back(u.mcr());
        com_toggle_rts();
        seen.push_back(u.mcr());
        com_toggle_rts();
        com_set_dtr(true); // already on: the same value goes back
        seen.push_back(u.mcr());
        com_set_rts(false);
        seen.push_back(u.mcr());
        com_set_dtr(false);
        seen.push_back(u.mcr());
        com_set_rts(true);
        seen.push_back(u.mcr());
        com_set_dtr(true);
        seen.push_back(u.mcr());
    });
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x0B, 0x0A, 0x0B, 0x09, 0x0B, 0x09, 0x08, 0x0A, 0x0B}));
}

TEST(modem_lines, received_bytes_still_arrive_with_both_lines_off) {
    vpc::machine m;
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(40), "ok");
    std::string got;
    on(m, [&] {
        open_port(0x3F8, 4);
        com_set_rts(false);
        com_set_dtr(false);
        wait_ms(60);
        while (com_has_data())
            got += char(com_get_byte());
    });
    EXPECT_EQ(got, "ok");
}

TEST(com_put_byte, sends_every_value_unchanged) {
    vpc::machine m;
    vpc::uart& u = m.add_uart(0x3F8, 4, vpc::chip::ns8250);
    vpc::scripted_peer& peer = u.connect_peer();
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    on(m, [&] {
        open_port(0x3F8, 4, 38400);
        for (int b = 0; b < 256; ++b)
            com_put_byte(uint8_t(b));
        wait_ms(20);
    });
    EXPECT_EQ(peer.heard_bytes(), all);
}

TEST(com_put_byte, gives_up_on_a_transmitter_that_never_empties) {
    vpc::machine m;
    vpc::uart& u = m.add_uart(0x3F8, 4, vpc::chip::ns8250);
    vpc::vtime started = 0, finished = 0;
    on(m, [&] {
        open_port(0x3F8, 4);
        // Divisor 0 is 65536: one character takes about 6.3 s.
        port_out(0x3FB, 0x83);
        port_out(0x3F8, 0);
        port_out(0x3F9, 0);
        port_out(0x3FB, 0x03);
        com_put_byte('A'); // into the shift register
        com_put_byte('B'); // into the holding register
        started = m.now();
        com_put_byte('C'); // the holding register stays full
        finished = m.now();
    });
    EXPECT_GE(finished - started, ms(50));
    EXPECT_LT(finished - started, ms(500));
    EXPECT_EQ(u.tx_waiting(), 2u); // A shifting, B held, C dropped
}

TEST(ring, starts_empty) {
    vpc::machine m;
    m.add_uart(0x3F8, 4);
    int16_t has = -1;
    uint8_t got = 0xAA;
    on(m, [&] {
        open_port(0x3F8, 4);
        has = com_has_data();
        got = com_get_byte();
    });
    EXPECT_EQ(has, 0);
    EXPECT_EQ(got, 0);
}

TEST(ring, delivers_bytes_in_order_zero_bytes_included) {
    vpc::machine m;
    std::string sent("\x00\x01\xFF\x00\x0A\x0D"
                     "abc",
                     9);
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(20), sent);
    std::string got;
    on(m, [&] {
        open_port(0x3F8, 4);
        wait_ms(50);
        while (com_has_data())
            got += char(com_get_byte());
    });
    EXPECT_EQ(got, sent);
}

TEST(ring, wraps_after_7ffe_and_never_touches_the_last_byte) {
    vpc::machine m;
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(20), "WXYZ");
    std::string got;
    std::vector<int16_t> heads;
    on(m, [&] {
        open_port(0x3F8, 4);
        driver.rx_buffer[0x7FFF] = 0x5A;
        driver.rx_tail = 0x7FFD;
        driver.rx_head = 0x7FFD;
        wait_ms(50);
        heads.push_back(int16_t(driver.rx_head));
        while (com_has_data())
            got += char(com_get_byte());
        heads.push_back(int16_t(driver.rx_tail));
    });
    EXPECT_EQ(got, "WXYZ");
    EXPECT_EQ(heads, (std::vector<int16_t>{2, 2}));
    EXPECT_EQ(driver.rx_buffer[0x7FFD], 'W');
    EXPECT_EQ(driver.rx_buffer[0x7FFE], 'X');
    EXPECT_EQ(driver.rx_buffer[0], 'Y');
    EXPECT_EQ(driver.rx_buffer[1], 'Z');
    EXPECT_EQ(driver.rx_buffer[0x7FFF], 0x5A);
}

TEST(ring, a_full_ring_keeps_its_32766_bytes_and_drops_what_comes_after) {
    vpc::machine m;
    std::string sent;
    for (int i = 0; i < 32766 + 5; ++i)
        sent += char((i * 131 + i / 256) & 0xFF);
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(20), sent);
    std::string got;
    int16_t has_when_full = 0;
    on(m, [&] {
        open_port(0x3F8, 4, 38400);
        driver.rx_buffer[0x7FFF] = 0x5A;
        wait_ms(9000); // 32,771 characters at 38400 baud take 8.5 s
        has_when_full = com_has_data();
        while (com_has_data())
            got += char(com_get_byte());
    });
    EXPECT_EQ(has_when_full, 1);
    EXPECT_EQ(got.size(), 32766u);
    EXPECT_EQ(got, sent.substr(0, 32766));
    EXPECT_EQ(driver.rx_buffer[0x7FFF], 0x5A);
}

TEST(ring, both_indices_come_back_to_zero_after_32767_bytes) {
    vpc::machine m;
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(20), std::string(32767, 'r'));
    size_t got = 0;
    on(m, [&] {
        open_port(0x3F8, 4, 38400);
        vpc::vtime end = m.now() + vpc::sec(10);
        while (m.now() < end && got < 32767) {
            if (com_has_data()) {
                com_get_byte();
                ++got;
            } else {
                m.idle(us(100)); // the main flow waits; interrupts come in meanwhile
            }
        }
    });
    EXPECT_EQ(got, 32767u);
    EXPECT_EQ(driver.rx_head, 0);
    EXPECT_EQ(driver.rx_tail, 0);
}

TEST(com_settle, waits_then_drops_everything) {
    for (uint16_t wait : {0, 100}) {
        vpc::machine m;
        m.add_uart(0x3F8, 4).connect_peer().send_at(ms(5), "noise");
        vpc::vtime took = 0;
        int16_t has = 1;
        on(m, [&] {
            open_port(0x3F8, 4);
            wait_ms(30); // the noise is in the ring
            vpc::vtime t0 = m.now();
            com_settle(wait);
            took = m.now() - t0;
            has = com_has_data();
        });
        EXPECT_EQ(has, 0);
        EXPECT_GE(took, ms(wait));
        EXPECT_LT(took, ms(wait) + ms(2));
    }
}

TEST(com_rx_isr, takes_every_byte_a_16550a_holds_in_one_interrupt) {
    vpc::machine m;
    vpc::uart& u = m.add_uart(0x3F8, 4);
    vpc::scripted_peer& peer = u.connect_peer();
    std::string got;
    size_t before = 0;
    on(m, [&] {
        open_port(0x3F8, 4, 38400);
        before = m.rec().interrupts_on(0x0C);
        // The first interrupt comes at the trigger level: with interrupts off, more
        // gather behind it.
        interrupts_off();
        peer.send_at(m.now(), "0123456789");
        wait_ms(5);
        interrupts_on();
        wait_ms(1);
        while (com_has_data())
            got += char(com_get_byte());
    });
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(m.rec().interrupts_on(0x0C) - before, 1u);
}

// On a CPU too slow for the line the handler stops at its budget with the FIFO still at its
// trigger level; the UART's output stays high and an edge-triggered 8259A would see no new
// edge. Reception must go on: the bytes sent after the burst still arrive.
TEST(com_rx_isr, a_handler_that_stops_at_its_budget_still_gets_the_next_interrupt) {
    vpc::machine m;
    m.cost.port_access = us(150); // two reads a byte outlast a byte at 38400 baud (260 us)
    vpc::scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
    peer.send_at(ms(20), std::string(200, 'b'));
    peer.send_at(ms(400), "tail");
    std::string got;
    on(m, [&] {
        open_port(0x3F8, 4, 38400);
        wait_ms(600);
        while (com_has_data())
            got += char(com_get_byte());
    });
    // The budget did end with bytes waiting (IER written 00h inside the handler)...
    size_t budget_ends = 0;
    for (const auto& a : m.rec().writes_to(0x3F9))
        budget_ends += a.in_handler() && a.value == 0x00;
    EXPECT_GT(budget_ends, 0u);
    // ...and reception went on after it.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), "tail");
}

TEST(com_rx_isr, with_no_uart_answering_ends_after_a_bounded_number_of_reads) {
    vpc::machine m; // nothing at 2E8h: every read gives FFh
    uint16_t reads = 0;
    on(m, [&] {
        open_port(0x2E8, 7);
        size_t before = m.rec().reads_of(0x2ED).size();
        m.raise_int(0x0F); // a spurious IRQ 7 reaches the handler
        reads = uint16_t(m.rec().reads_of(0x2ED).size() - before);
    });
    EXPECT_GT(reads, 0);
    EXPECT_LE(reads, 24);
    // It still acknowledged the controller.
    const auto eois = m.rec().writes_to(0x20);
    ASSERT_FALSE(eois.empty());
    EXPECT_TRUE(eois.back().in_handler());
}

TEST(com_fifo_present, tells_a_16550a_from_the_older_chips_and_from_no_uart) {
    auto expect = [](const vpc::chip_config* card, bool fifo, const char* what) {
        vpc::machine m;
        if (card) m.add_uart(0x3F8, 4, card->type);
        bool present = !fifo;
        on(m, [&] {
            open_port(0x3F8, 4);
            com_settle(100);
            present = com_fifo_present();
        });
        EXPECT_EQ(present, fifo) << what;
    };
    for (const auto& c : vpc::chip_table)
        expect(&c, c.fifo_size > 0, c.name);
    // An empty address reads FFh, both FIFO bits set: no UART, so no FIFO.
    expect(nullptr, false, "no card");
}

TEST(com_break_handler, ctrl_break_and_ctrl_c_send_03h_and_the_run_goes_on) {
    vpc::machine m;
    vpc::scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
    bool ready = true;
    on(m, [&] {
        open_port(0x3F8, 4);
        m.ctrl_break();
        wait_ms(5);
        m.keys.push("\x03");
        ready = key_ready(); // DOS takes the 03h and raises int 23h
        wait_ms(5);
        com_put_byte('!');
        wait_ms(5);
    });
    EXPECT_EQ(peer.heard_bytes(), "\x03\x03!");
    EXPECT_FALSE(ready);
    EXPECT_EQ(m.rec().interrupts_on(0x1B), 1u);
    EXPECT_EQ(m.rec().interrupts_on(0x23), 1u);
}

// A Ctrl-Break between the status read that finds the holding register empty and the
// write: on an 8250 the second write into a full holding register would overwrite the
// first byte. Both must reach the line.
TEST(com_put_byte, a_ctrl_break_inside_it_loses_no_byte) {
    for (const auto& c : vpc::chip_table) {
        vpc::machine m;
        vpc::uart& u = m.add_uart(0x3F8, 4, c.type);
        vpc::scripted_peer& peer = u.connect_peer();
        on(m, [&] {
            open_port(0x3F8, 4);
            com_put_byte('X'); // the shift register is busy from here on
            // Ctrl-Break pressed just as com_put_byte reads Line Status for 'A'.
            m.before_port(0x3FD, vpc::access::read, [](vpc::machine& mm) { mm.ctrl_break(); });
            com_put_byte('A');
            wait_ms(10);
        });
        EXPECT_EQ(peer.heard_bytes(), "XA\x03") << c.name;
    }
}

TEST(com_close, gives_the_break_keys_back_to_the_system) {
    vpc::machine m;
    vpc::scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
    vpc::run_result r = vpc::run_code(m, [&] {
        open_port(0x3F8, 4);
        com_close(4);
        m.ctrl_break(); // the BIOS default: nothing sent
        wait_ms(5);
        m.keys.push("\x03");
        key_ready(); // DOS's own Ctrl-C handler ends the program
        return int16_t(0);
    });
    EXPECT_EQ(r.how, vpc::ending::ctrl_c) << r;
    EXPECT_EQ(peer.heard_bytes(), "");
    EXPECT_TRUE(m.vector_is_system(0x1B));
    EXPECT_TRUE(m.vector_is_system(0x23));
}

} // namespace
