// The UART as the data sheets describe it, register by register and in time.
#include "machine_fixture.h"

using namespace vpc;

namespace {

// Drives a simulated UART through port reads and writes and checks registers, interrupt codes,
// wire timing and pin levels in virtual time. Bytes written to a card's ports appear on the
// recorded wire and at a scripted peer, and what the peer schedules comes back through the
// receiver and status registers as the clock moves on. Many reads have side effects: LSR, MSR, IIR
// and RBR can each clear what they report, so the order of the expectations is part of the test.
// Cases that reuse 3F8h build their own machine, so that nothing pending carries over from the
// case before.
struct uart_test : machine_fixture {};

TEST_F(uart_test, divisor_latch_shares_offsets_0_and_1_with_rbr_thr_and_ier) {
    uart& u = m.add_uart(0x2F8, 3, chip::ns16450);
    m.out(0x2FB, 0x83); // DLAB with 8N1
    m.out(0x2F8, 0x80);
    m.out(0x2F9, 0x01);
    EXPECT_EQ(m.in(0x2F8), 0x80);
    EXPECT_EQ(m.in(0x2F9), 0x01);
    // The latch is the two bytes together: 01h high and 80h low give 0180h, or 384, and 115200 /
    // 384 is the 300 baud that format() reports at the end.
    EXPECT_EQ(u.divisor(), 0x0180);
    m.out(0x2FB, 0x03); // DLAB off: offset 1 is IER again, which kept its value
    EXPECT_EQ(m.in(0x2F9), 0x00);
    m.out(0x2F9, 0xFF);
    EXPECT_EQ(m.in(0x2F9), 0x0F) << "IER has four bits";
    EXPECT_EQ(u.divisor(), 0x0180) << "writing IER leaves the latch alone";
    EXPECT_EQ(u.format().text(), "300 8N1");
}

// The base is 3E8h, so 3EFh is offset 7 (scratch), 3EBh offset 3 (LCR), 3EDh offset 5 (LSR) and
// 3EAh offset 2 (IIR). 3F0h would be offset 8, which starts another block.
TEST_F(uart_test, registers_are_decoded_at_base_plus_address_and_7) {
    m.add_uart(0x3E8, 4, chip::ns16450);
    m.out(0x3EF, 0x5A);
    EXPECT_EQ(m.in(0x3EF), 0x5A);
    EXPECT_EQ(m.in(0x3EB), 0x00) << "LCR after reset";
    EXPECT_EQ(m.in(0x3ED), 0x60) << "LSR after reset: THRE and TEMT";
    EXPECT_EQ(m.in(0x3EA), 0x01) << "IIR after reset: nothing pending";
    EXPECT_EQ(m.in(0x3F0), 0xFF) << "the next block of eight is not the card's";
}

// The 8250 has no scratch register, so its offset 7 reads like an empty address. Software can tell
// it from a 16450 by this write and read back.
TEST_F(uart_test, scratch_register_by_chip) {
    struct {
        chip type;
        uint8_t read_back;
    } cases[] = {{chip::ns8250, 0xFF}, {chip::ns16450, 0xA5}, {chip::ns16550a, 0xA5}};
    uint16_t base = 0x200;
    for (const auto& c : cases) {
        m.add_uart(base, 5, c.type);
        m.out(base + 7, 0xA5);
        EXPECT_EQ(m.in(base + 7), c.read_back) << chip_info(c.type).name;
        // The cards share one machine, so each needs a block of eight ports of its own: 200h,
        // 208h, 210h.
        base += 8;
    }
}

TEST_F(uart_test, an_address_without_a_card_reads_ffh_and_ignores_writes) {
    m.add_uart(0x3F8, 4);
    // 3FFh - 8 is 3F7h, the port directly below the card, so a decoder that is off by one at the
    // lower edge shows here.
    for (uint16_t port : {0x2F8, 0x2FD, 0x300, 0x3FF - 8, 0x60, 0x40}) {
        m.out(port, 0x00);
        EXPECT_EQ(m.in(port), 0xFF) << std::hex << port;
    }
    EXPECT_EQ(m.in(0x3FD), 0x60) << "the card at 3F8h answers";
}

TEST_F(uart_test, fifo_control_exists_only_on_the_16550a) {
    struct {
        chip type;
        uint8_t iir_after_47h;
        bool fifo;
    } cases[] = {
        {chip::ns8250, 0x01, false}, {chip::ns16450, 0x01, false}, {chip::ns16550a, 0xC1, true}};
    for (const auto& c : cases) {
        machine pc;
        machine_scope s(pc);
        uart& u = pc.add_uart(0x3F8, 4, c.type);
        // 47h is FIFO enable (bit 0), clear both FIFOs (bits 1 and 2) and trigger level 4 (bits
        // 7-6 = 01). A chip without a FIFO ignores the write and its IIR stays 01h.
        pc.out(0x3FA, 0x47);
        EXPECT_EQ(pc.in(0x3FA), c.iir_after_47h) << chip_info(c.type).name;
        EXPECT_EQ(u.fifo_enabled(), c.fifo) << chip_info(c.type).name;
        pc.out(0x3FA, 0x00);
        EXPECT_EQ(pc.in(0x3FA), 0x01) << "FIFO off again: bits C0h clear";
    }
}

// A frame is one start bit, the data bits, a parity bit if enabled and the stop bits. LCR 1Eh
// gives 1 + 7 + 1 + 2 = 11 bits; LCR 04h gives 1 + 5 + 1.5 = 7.5, because two stop bits shrink to
// one and a half with five data bits.
TEST_F(uart_test, characters_take_their_frame_time_at_the_programmed_rate) {
    // LCR, divisor -> bits per character on the wire.
    struct {
        uint8_t lcr;
        uint16_t divisor;
        double bits;
        const char* text;
    } cases[] = {
        {0x03, 12, 10, "9600 8N1"}, {0x1A, 12, 10, "9600 7E1"}, {0x1E, 12, 11, "9600 7E2"},
        {0x07, 3, 11, "38400 8N2"}, {0x0B, 384, 11, "300 8O1"}, {0x04, 96, 7.5, "1200 5N1.5"},
        {0x00, 1, 7, "115200 5N1"}, {0x3B, 6, 11, "19200 8S1"},
    };
    for (const auto& c : cases) {
        machine pc;
        machine_scope s(pc);
        pc.add_uart(0x3F8, 4, chip::ns16450);
        pc.out(0x3FB, 0x80);
        pc.out(0x3F8, static_cast<uint8_t>(c.divisor));
        pc.out(0x3F9, static_cast<uint8_t>(c.divisor >> 8));
        // This write also clears DLAB. Until then offset 0 is the low half of the divisor, and the
        // 'A' below would change the rate instead of being sent.
        pc.out(0x3FB, c.lcr);
        vtime before = pc.now();
        pc.out(0x3F8, 'A');
        pc.out(0x3F8, 'B'); // waits in THR behind A
        pc.idle(sec(1));
        auto w = pc.rec().wire_chars(0x3F8);
        ASSERT_EQ(w.size(), 2u) << c.text;
        // The 1.8432 MHz clock is divided by 16 and by the divisor. Divisor 12 gives 104166.7 ns a
        // bit, so an 8N1 character lasts about 1.04 ms; the 2 ns tolerance below leaves room for
        // rounding to whole nanoseconds.
        double bit_ns = c.divisor * 16 * 1e9 / 1843200.0;
        EXPECT_GT(w[0].start, before);
        EXPECT_LE(w[0].start, before + us(2));
        EXPECT_NEAR(static_cast<double>(w[0].end - w[0].start), c.bits * bit_ns, 2.0) << c.text;
        EXPECT_EQ(w[1].start, w[0].end) << "back to back";
        EXPECT_EQ(w[0].format.text(), c.text);
        // LCR bits 1-0 count data bits upward from five. For LCR 04h the shift is 3 and the mask
        // 1Fh, so 'A' (41h) goes out as 01h.
        uint8_t word = static_cast<uint8_t>(0xFF >> (3 - (c.lcr & 3)));
        EXPECT_EQ(w[0].byte, 'A' & word);
        EXPECT_EQ(w[1].byte, 'B' & word);
    }
}

TEST_F(uart_test, thre_and_temt_follow_the_holding_and_shift_registers) {
    m.add_uart(0x3F8, 4, chip::ns16450);
    setup_uart(0x3F8, 12, 0x03);
    m.out(0x3F8, 'A'); // straight on into the shift register
    EXPECT_EQ(m.in(0x3FD) & 0x60, 0x20) << "THR empty, shifter busy";
    m.out(0x3F8, 'B');
    EXPECT_EQ(m.in(0x3FD) & 0x60, 0x00) << "both full";
    // The first recorded access is no later than the write of A, so two frames from there, with
    // 100 us to spare for the accesses between, see both characters out.
    idle_to(m.rec().ports.front().time + frame_9600_8n1 * 2 + us(100));
    EXPECT_EQ(m.in(0x3FD) & 0x60, 0x60);
    EXPECT_EQ(m.rec().wire_bytes(), "AB");
}

TEST_F(uart_test, fifo_mode_thre_means_the_whole_transmit_fifo_is_empty) {
    uart& u = m.add_uart(0x3F8, 4, chip::ns16550a);
    setup_uart(0x3F8, 12, 0x03, 0x07);
    // The 19 writes must be done before the first character leaves the shifter. Then '0' is
    // shifting, '1' to 'X' fill the 16 places, and Y and Z find no room.
    for (char c : std::string("0123456789abcdefXYZ"))
        m.out(0x3F8, static_cast<uint8_t>(c));
    EXPECT_EQ(u.tx_waiting(), 17u) << "16 in the FIFO and one shifting; the rest is lost";
    vtime t0 = m.now();
    while (!(m.in(0x3FD) & 0x20))
        m.idle(us(50));
    // THRE returns when X, the 17th character, moves into the shifter, 16 frames after the first
    // one started. The 100 us tolerance covers the 50 us polling step and the time of the
    // accesses.
    EXPECT_NEAR(static_cast<double>(m.now() - t0), 16.0 * frame_9600_8n1, 100000.0);
    idle_to(m.now() + 2 * frame_9600_8n1);
    EXPECT_EQ(m.rec().wire_bytes(), "0123456789abcdefX");
}

// With a single holding register each arrival overwrites an unread one: y replaces x, z replaces
// y. OE records the loss while DR stays set for z.
TEST_F(uart_test, receiver_overrun_on_a_chip_without_fifo_keeps_the_newest) {
    for (chip type : {chip::ns8250, chip::ns16450}) {
        machine pc;
        machine_scope s(pc);
        auto& peer = pc.add_uart(0x3F8, 4, type).connect_peer();
        pc.out(0x3FB, 0x03);
        peer.send_at(us(10), "xyz");
        pc.idle(ms(10));
        EXPECT_EQ(pc.in(0x3FD) & 0x03, 0x03) << "DR and OE";
        EXPECT_EQ(pc.in(0x3FD) & 0x03, 0x01) << "OE is cleared by reading LSR";
        EXPECT_EQ(pc.in(0x3F8), 'z');
        EXPECT_EQ(pc.in(0x3FD) & 0x01, 0x00);
    }
}

TEST_F(uart_test, receiver_overrun_with_the_fifo_loses_the_character_in_the_shift_register) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    setup_uart(0x3F8, 12, 0x03, 0xC7);
    // The FIFO takes A to P. Q, R and S arrive with nowhere to go and are lost, so the oldest 16
    // survive, the opposite of the chips without a FIFO.
    std::string sent = "ABCDEFGHIJKLMNOPQRS"; // 19: three too many
    peer.send_at(m.now(), sent);
    idle_to(m.now() + 20 * frame_9600_8n1);
    EXPECT_EQ(m.in(0x3FD) & 0x03, 0x03);
    std::string got;
    while (m.in(0x3FD) & 0x01)
        got += static_cast<char>(m.in(0x3F8));
    EXPECT_EQ(got, sent.substr(0, 16));
}

TEST_F(uart_test, the_fifo_trigger_level_decides_the_received_data_interrupt) {
    struct {
        uint8_t fcr;
        int trigger;
    } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
    for (const auto& c : cases) {
        machine pc;
        machine_scope s(pc);
        auto& peer = pc.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
        pc.out(0x3FB, 0x80);
        pc.out(0x3F8, 12);
        pc.out(0x3F9, 0);
        pc.out(0x3FB, 0x03);
        pc.out(0x3FA, c.fcr);
        // DLAB is off by now, so this is IER with the received-data interrupt enabled. With DLAB
        // still on it would land in the high half of the divisor.
        pc.out(0x3F9, 0x01);
        vtime t0 = pc.now() + us(5);
        peer.send_at(t0, std::string(16, '*'));
        for (int k = 1; k <= 16; ++k) {
            // Just after the k-th stop bit: long before any character timeout.
            vtime t = t0 + k * frame_9600_8n1 + us(20);
            if (t > pc.now()) pc.idle(t - pc.now());
            // Nothing is read from RBR, so after k characters the FIFO holds k. At trigger 8 the
            // seventh still gives C1h, nothing pending, and the eighth gives C4h, received data;
            // reading IIR does not clear that code.
            uint8_t expected = k >= c.trigger ? 0xC4 : 0xC1;
            ASSERT_EQ(pc.in(0x3FA), expected) << "trigger " << c.trigger << ", " << k << " bytes";
        }
    }
}

TEST_F(uart_test, character_timeout_after_four_character_times_without_reads) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    setup_uart(0x3F8, 12, 0x03, 0x47); // trigger 4
    m.out(0x3F9, 0x01);
    vtime t0 = m.now() + us(5);
    peer.send_at(t0, "abc"); // below the trigger level
    // The wait counts from the end of the last character received. At 9600 8N1 four frames are
    // about 4.17 ms, and the checks 30 us on either side of that point pin the timeout down.
    vtime last = t0 + 3 * frame_9600_8n1;
    idle_to(last + 4 * frame_9600_8n1 - us(30));
    EXPECT_EQ(m.in(0x3FA), 0xC1) << "not yet";
    idle_to(last + 4 * frame_9600_8n1 + us(30));
    EXPECT_EQ(m.in(0x3FA), 0xCC);
    EXPECT_EQ(m.in(0x3F8), 'a');
    EXPECT_EQ(m.in(0x3FA), 0xC1) << "a read ends the timeout";
    vtime read_at = m.now();
    idle_to(read_at + 4 * frame_9600_8n1 + us(30));
    EXPECT_EQ(m.in(0x3FA), 0xCC) << "and the timer starts again for what is left";
    EXPECT_EQ(m.in(0x3F8), 'b');
    EXPECT_EQ(m.in(0x3F8), 'c');
    // The two reads above emptied the FIFO, so even ten frames of silence must leave the interrupt
    // code at nothing pending.
    idle_to(m.now() + 10 * frame_9600_8n1);
    EXPECT_EQ(m.in(0x3FA), 0xC1) << "an empty FIFO does not time out";
}

// Four sources pending at once come out in their ranks, each cleared its own way.
TEST_F(uart_test, iir_ranks_line_status_then_data_then_thre_then_modem_status) {
    // As the data sheets give them: the 16550A's receive FIFO holds 16 bytes, and with the
    // FIFO enabled IIR bits 7-6 both read 1; the 8250 and 16450 have one holding register
    // and nothing at offset 2 but IIR, whose bits 7-6 are always 0.
    struct {
        chip type;
        const char* name;
        unsigned fifo_size; // 0: no FIFO
        uint8_t high;       // IIR bits 7-6 with the FIFO on
    } cases[] = {{chip::ns8250, "8250", 0, 0x00},
                 {chip::ns16450, "16450", 0, 0x00},
                 {chip::ns16550a, "16550A", 16, 0xC0}};
    for (const auto& c : cases) {
        machine pc;
        machine_scope s(pc);
        uart& u = pc.add_uart(0x3F8, 4, c.type);
        auto& peer = u.connect_peer();
        bool fifo = c.fifo_size > 0;
        uint8_t high = c.high;
        pc.out(0x3FB, 0x03);
        if (fifo) pc.out(0x3FA, 0x01);
        // One too many: overrun.
        peer.send_at(us(20), fifo ? std::string(c.fifo_size + 1u, 'q') : "qr");
        // The inputs are given in the order CTS, DSR, RI, DCD.
        peer.set_inputs_at(us(30), {true, false, false, false}); // CTS comes on
        pc.idle(ms(30));
        // Interrupts are enabled only after the overrun, the data and the CTS change have
        // happened. Setting the THRE enable with THR empty raises the fourth source, so all four
        // are pending at the first IIR read.
        pc.out(0x3F9, 0x0F);
        const char* name = c.name;
        EXPECT_EQ(pc.in(0x3FA), high | 0x06) << name;
        // This LSR read clears the overrun and so lets the next rank show in IIR. Without it the
        // line status code would hide the others.
        EXPECT_EQ(pc.in(0x3FD) & 0x03, 0x03) << name;
        // With the FIFO the 16 waiting bytes have also sat there for more than four character
        // times: the timeout bit shows with the received-data code.
        EXPECT_EQ(pc.in(0x3FA), high | (fifo ? 0x0C : 0x04)) << name;
        // Emptying the receiver withdraws the data code, and the timeout with it on the 16550A.
        while (pc.in(0x3FD) & 0x01)
            pc.in(0x3F8);
        EXPECT_EQ(pc.in(0x3FA), high | 0x02) << name;
        EXPECT_EQ(pc.in(0x3FA), high | 0x00) << name << ": reading IIR took THRE away";
        EXPECT_EQ(pc.in(0x3FE), 0x11) << name << ": CTS and its delta";
        EXPECT_EQ(pc.in(0x3FA), high | 0x01) << name;
        EXPECT_EQ(pc.in(0x3FE), 0x10) << name << ": the delta went with the read";
    }
}

// Reading IIR while it shows THRE clears that interrupt, so each 02h expected here needs a new
// cause: the enable, then A moving on to the shifter, then B doing the same.
TEST_F(uart_test, thre_interrupt_comes_when_the_holding_register_empties_and_goes_with_a_write) {
    m.add_uart(0x3F8, 4, chip::ns16450);
    setup_uart(0x3F8, 12, 0x03);
    m.out(0x3F9, 0x02);
    EXPECT_EQ(m.in(0x3FA), 0x02) << "enabling it with THR empty raises it";
    EXPECT_EQ(m.in(0x3FA), 0x01);
    m.out(0x3F8, 'A'); // into the shift register at once: THR empty again
    EXPECT_EQ(m.in(0x3FA), 0x02);
    m.out(0x3F8, 'B'); // waits in THR
    EXPECT_EQ(m.in(0x3FA), 0x01) << "writing THR clears it";
    idle_to(m.now() + frame_9600_8n1 + us(10));
    EXPECT_EQ(m.in(0x3FA), 0x02) << "B moved on when A was out";
}

TEST_F(uart_test, line_status_errors_are_reported_and_cleared_by_reading_lsr) {
    struct {
        uint8_t lcr;
        uint8_t errors;
        uint8_t byte_sent;
        uint8_t lsr_bits;
        uint8_t byte_read;
    } cases[] = {
        {0x1A, lsr_pe, 'p', 0x04, 'p'}, // 7E1
        {0x03, lsr_pe, 'p', 0x00, 'p'}, // no parity: nothing to check
        {0x03, lsr_fe, 'f', 0x08, 'f'},
        {0x03, lsr_bi | lsr_fe, 'x', 0x18, 0x00},
    };
    for (chip type : {chip::ns16450, chip::ns16550a}) {
        for (const auto& c : cases) {
            machine pc;
            machine_scope s(pc);
            auto& peer = pc.add_uart(0x3F8, 4, type).connect_peer();
            pc.out(0x3FB, c.lcr);
            if (type == chip::ns16550a) pc.out(0x3FA, 0x01);
            pc.out(0x3F9, 0x04);
            peer.send_error_at(us(10), c.byte_sent, c.errors);
            pc.idle(ms(20));
            // LSR bit 7 exists only in FIFO mode and says that some character in the FIFO carries
            // an error. A framing error thus reads 61h + 08h = 69h on the 16450 and E9h on the
            // 16550A.
            uint8_t fifo_error = type == chip::ns16550a && c.lsr_bits ? 0x80 : 0x00;
            EXPECT_EQ(pc.in(0x3FA) & 0x0F, c.lsr_bits ? 0x06 : 0x01);
            EXPECT_EQ(pc.in(0x3FD), 0x61 | c.lsr_bits | fifo_error) << chip_info(type).name;
            EXPECT_EQ(pc.in(0x3FD), 0x61) << "cleared by the read";
            EXPECT_EQ(pc.in(0x3F8), c.byte_read);
        }
    }
}

TEST_F(uart_test, fifo_errors_show_when_their_character_reaches_the_top) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    setup_uart(0x3F8, 12, 0x03, 0x01);
    peer.send_at(m.now(), "ok");
    // Scheduled for the same moment as "ok", the faulty character follows it on the line and is
    // third in the FIFO.
    peer.send_error_at(m.now(), 'F', lsr_fe);
    idle_to(m.now() + 4 * frame_9600_8n1);
    EXPECT_EQ(m.in(0x3FD), 0xE1) << "an error somewhere in the FIFO: bit 7 only";
    EXPECT_EQ(m.in(0x3F8), 'o');
    EXPECT_EQ(m.in(0x3F8), 'k');
    EXPECT_EQ(m.in(0x3FD), 0xE9) << "now the faulty one is on top";
    EXPECT_EQ(m.in(0x3FD), 0x61);
    EXPECT_EQ(m.in(0x3F8), 'F');
}

TEST_F(uart_test, clearing_the_receive_fifo_drops_what_it_holds) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    setup_uart(0x3F8, 12, 0x03, 0x01);
    peer.send_at(m.now(), "1234");
    idle_to(m.now() + 5 * frame_9600_8n1);
    EXPECT_EQ(m.in(0x3FD) & 1, 1);
    // Bit 1 clears the receive FIFO. Bit 0 is written with it, since without it the write would
    // turn the FIFOs off.
    m.out(0x3FA, 0x03);
    EXPECT_EQ(m.in(0x3FD) & 1, 0);
}

TEST_F(uart_test, modem_status_deltas_and_the_trailing_edge_of_ring) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16450).connect_peer();
    peer.set_inputs_at(ms(1), {false, true, true, true});
    peer.set_inputs_at(ms(2), {false, true, false, true});
    idle_to(ms(1) + us(10));
    // MSR bits 7-4 are DCD, RI, DSR, CTS and bits 3-0 their changes. RI coming on leaves bit 2
    // clear, so this reads EAh; the read clears the changes, and the end of the ring then gives
    // A4h.
    EXPECT_EQ(m.in(0x3FE), 0xE0 | 0x02 | 0x08)
        << "DSR, RI, DCD on; their deltas (RI's is for its end)";
    idle_to(ms(2) + us(10));
    EXPECT_EQ(m.in(0x3FE), 0xA0 | 0x04) << "TERI: ring ended";
    EXPECT_EQ(m.in(0x3FE), 0xA0);
}

TEST_F(uart_test, loopback_feeds_the_transmitter_to_the_receiver_and_mcr_to_msr) {
    uart& u = m.add_uart(0x3F8, 4, chip::ns16450);
    auto& peer = u.connect_peer();
    m.out(0x3FB, 0x03);
    // Both outputs are first raised on the real line, so that the checks below can see loopback
    // drop them at the pins.
    m.out(0x3FC, 0x03); // DTR and RTS on the line
    m.out(0x3FC, 0x1F); // loop, with every output set
    // This read also clears the deltas from entering the loop, so the last check sees just those
    // of the final MCR write.
    EXPECT_EQ(m.in(0x3FE) & 0xF0, 0xF0) << "RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD";
    peer.send_at(m.now(), "outside");
    m.out(0x3F8, 'L');
    idle_to(m.now() + 10 * frame_9600_8n1);
    EXPECT_EQ(m.in(0x3FD) & 0x03, 0x01) << "one character, not the line's";
    EXPECT_EQ(m.in(0x3F8), 'L');
    EXPECT_TRUE(peer.heard().empty()) << "the transmitter's pin stays marking";
    EXPECT_FALSE(u.dtr_pin());
    EXPECT_FALSE(u.rts_pin());
    ASSERT_FALSE(peer.levels().empty());
    EXPECT_FALSE(peer.levels().back().dtr);
    m.out(0x3FC, 0x12); // only RTS in the loop: CTS follows it, the others drop
    // CTS stays on and has no delta, so the whole value is 10h + 0Eh = 1Eh.
    EXPECT_EQ(m.in(0x3FE), 0x10 | 0x02 | 0x04 | 0x08) << "deltas of DSR and DCD, end of RI";
}

TEST_F(uart_test, mcr_levels_reach_the_far_end_and_the_record) {
    uart& u = m.add_uart(0x2F8, 3, chip::ns16550a);
    auto& peer = u.connect_peer();
    m.out(0x2FC, 0x0B);
    m.out(0x2FC, 0x0A);
    m.out(0x2FC, 0x08);
    m.out(0x2FC, 0x08); // no change, no entry
    auto levels = m.rec().mcr_levels(0x2F8);
    // The record opens with the level before any write, 00h, and then has the three changes. The
    // peer's list has just the changes, so its entry 2 is the record's entry 3.
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0].mcr, 0x00);
    EXPECT_EQ(levels[1].mcr, 0x0B);
    EXPECT_TRUE(levels[1].dtr && levels[1].rts);
    EXPECT_FALSE(levels[2].dtr);
    EXPECT_TRUE(levels[2].rts);
    EXPECT_FALSE(levels[3].rts);
    ASSERT_EQ(peer.levels().size(), 3u);
    EXPECT_EQ(peer.levels()[2].time, levels[3].time);
}

TEST_F(uart_test, the_far_end_learns_format_and_break) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    setup_uart(0x3F8, 3, 0x1A);
    // 5Ah is 1Ah with bit 6, set break. The format bits are the same in both writes, so the far
    // end still reports 7E1 after them.
    m.out(0x3FB, 0x5A); // break on
    m.out(0x3FB, 0x1A);
    ASSERT_FALSE(peer.formats().empty());
    EXPECT_EQ(peer.formats().back().second.text(), "38400 7E1");
    ASSERT_EQ(peer.breaks().size(), 2u);
    EXPECT_TRUE(peer.breaks()[0].second);
    EXPECT_FALSE(peer.breaks()[1].second);
}

TEST_F(uart_test, a_peer_can_answer_what_it_hears) {
    auto& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    peer.on_receive = [](scripted_peer& p, const wire_char& c) {
        p.send_at(c.end + us(100), std::string(1, static_cast<char>(c.byte + 1)));
    };
    setup_uart(0x3F8, 12, 0x03, 0x01);
    m.out(0x3F8, 'a');
    // 'a' takes one frame and the answer starts 100 us after it ends, so the answer is in after a
    // little over two frames.
    idle_to(m.now() + 3 * frame_9600_8n1);
    EXPECT_EQ(m.in(0x3F8), 'b');
}

} // namespace

namespace {

TEST_F(uart_test, only_the_word_length_travels_in_either_direction) {
    struct {
        uint8_t lcr;
        uint8_t mask;
    } cases[] = {{0x00, 0x1F}, {0x01, 0x3F}, {0x1A, 0x7F}, {0x03, 0xFF}};
    for (const auto& c : cases) {
        machine pc;
        machine_scope s(pc);
        auto& peer = pc.add_uart(0x3F8, 4, chip::ns16450).connect_peer();
        pc.out(0x3FB, c.lcr);
        // C1h has bits at both ends of the byte, so the mask shows: 01h is left with five or six
        // data bits, 41h with seven and C1h with eight. FFh goes the other way at the same time
        // and arrives as the mask itself.
        peer.send_at(pc.now(), "\xC1");
        pc.out(0x3F8, 0xFF);
        pc.idle(ms(5));
        EXPECT_EQ(pc.in(0x3F8), 0xC1 & c.mask) << std::hex << int(c.lcr);
        EXPECT_EQ(static_cast<uint8_t>(peer.heard_bytes().at(0)), c.mask);
    }
}

TEST_F(uart_test, turning_the_fifo_on_or_off_raises_thre_at_once) {
    m.add_uart(0x3F8, 4, chip::ns16550a);
    m.out(0x3F9, 0x02);
    EXPECT_EQ(m.in(0x3FA), 0x02);
    EXPECT_EQ(m.in(0x3FA), 0x01);
    // The IIR read above took the first THRE interrupt away and nothing has been sent since, so
    // the C2h that follows can come only from the change of the FIFO enable bit.
    m.out(0x3FA, 0x01);
    EXPECT_EQ(m.in(0x3FA), 0xC2);
    m.out(0x3FA, 0x41); // trigger changed, FIFO stays on: nothing new
    EXPECT_EQ(m.in(0x3FA), 0xC1);
    m.out(0x3FA, 0x00);
    EXPECT_EQ(m.in(0x3FA), 0x02);
}

} // namespace
