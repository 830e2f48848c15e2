// The 8259A pair, the CPU's interrupt flag and the vector table: when a handler runs, what
// it finds, and what the record shows of it.
#include "machine_fixture.h"

using namespace vpc;

namespace {

// What the test handlers saw.
struct seen_t {
    std::string bytes;
    std::vector<std::string> order;
    // It starts as true, the opposite of what a handler should find, so a test that expects false
    // also fails when the handler never ran.
    bool flag_inside = true;
    int depth_inside = 0;
    uint8_t master_isr = 0, slave_isr = 0;
    int entries = 0;
};
// Interrupt handlers take no arguments, so they all report here. Any test that builds several
// machines must reset it between them, as the fixture does between tests.
seen_t seen;

// Handlers look up the machine at the moment they run, which lets the same handler serve the
// fixture's machine and those a test makes for itself.
machine& pc() {
    return *current_machine();
}

// Bit 0 of the line status register at base + 5 says that a received byte is waiting. Reading
// until it clears also drops the UART's request, so that the next byte can make a new edge; the
// limit of 20 stops a status bit that never clears from hanging the test.
void drain(uint16_t base) {
    for (int i = 0; i < 20 && (port_in(base + 5) & 1); ++i)
        seen.bytes += static_cast<char>(port_in(base));
}

// The flag and depth are noted first, as the handler finds them. The UART is emptied before the
// end-of-interrupt (EOI) goes to the master at 20h, so the request line is already low when the
// controller is ready for this level again.
void isr_3f8() {
    seen.flag_inside = pc().interrupt_flag();
    seen.depth_inside = pc().handler_depth();
    seen.order.push_back("3f8");
    drain(0x3F8);
    port_out(0x20, 0x20);
}

void isr_2f8() {
    seen.order.push_back("2f8");
    drain(0x2F8);
    port_out(0x20, 0x20);
}

void isr_2e8() {
    seen.order.push_back("2e8");
    drain(0x2E8);
    port_out(0x20, 0x20);
}

// Reads the data but never acknowledges the controller.
void isr_no_eoi() {
    ++seen.entries;
    drain(0x3F8);
}

// Acknowledges the controller but leaves the UART's request standing.
void isr_eoi_only() {
    ++seen.entries;
    port_out(0x20, 0x20);
}

void isr_slave() {
    port_out(0x20, 0x0B); // OCW3: read ISR
    port_out(0xA0, 0x0B);
    // Both in-service registers are read before either EOI, as these would clear the very bits the
    // test wants to see. After OCW3 0Bh, a read of the command port gives ISR.
    seen.master_isr = port_in(0x20);
    seen.slave_isr = port_in(0xA0);
    drain(0x280);
    port_out(0xA0, 0x20); // the slave is acknowledged before the master
    port_out(0x20, 0x20);
}

// Entered by the BIOS's handler for IRQ 9 and not directly by the controller. The BIOS has already
// acknowledged the slave, so only the master still needs its EOI.
void isr_irq2() {
    seen.order.push_back("0a");
    drain(0x3F8);
    port_out(0x20, 0x20);
}

// Lets higher lines in while it waits.
void isr_sti_and_wait() {
    // The EOI is held back until after the wait. IR4 therefore stays in service while the flag is
    // set: IRQ 3 can break in, but IRQ 5 has to wait. An EOI before the wait would let the lower
    // line in too.
    seen.order.push_back("3f8 in");
    drain(0x3F8);
    interrupts_on();
    wait_ms(5);
    seen.order.push_back("3f8 out");
    port_out(0x20, 0x20);
}

// There is no EOI here: under Int 1Bh this is a software call, and the BIOS's keyboard handler
// acknowledges IRQ 1.
void on_break() {
    seen.flag_inside = pc().interrupt_flag();
    seen.order.push_back("break");
}

struct interrupts : machine_fixture {
    interrupts() { seen = seen_t(); }
    // A 16450 (or 16550A without FIFO) at base on irq, 9600 8N1, receive interrupt on,
    // OUT2 set, with handler on its vector and the line unmasked (for IRQ 2, the bus line
    // IRQ 9 on the slave).
    scripted_peer& card(uint16_t base, int irq, interrupt_handler handler,
                        chip type = chip::ns16450) {
        scripted_peer& peer = m.add_uart(base, irq, type).connect_peer();
        setup_uart(base, 12, 0x03);
        m.out(base + 1, 0x01);
        int line = irq == 2 ? 9 : irq;
        uint8_t vector = static_cast<uint8_t>(irq < 8 ? 8 + irq : 0x70 + irq - 8);
        if (handler) vector_set(vector, interrupt_entry(handler));
        unmask(line);
        if (line >= 8) unmask(2);
        return peer;
    }
};

// As SeaBIOS leaves them under FreeDOS (read at the prompt on QEMU 7.2).
TEST_F(interrupts, the_bios_leaves_the_controllers_as_an_at_does) {
    EXPECT_EQ(m.pic_mask(0), 0xB8);
    EXPECT_EQ(m.pic_mask(1), 0x8E);
    EXPECT_EQ(m.in(0x21), 0xB8);
    EXPECT_EQ(m.in(0xA1), 0x8E);
    EXPECT_EQ(m.pic(0).vector_base(), 0x08);
    EXPECT_EQ(m.pic(1).vector_base(), 0x70);
    EXPECT_TRUE(m.interrupt_flag());
}

TEST_F(interrupts, a_handler_runs_with_the_flag_clear_and_iret_sets_it_again) {
    scripted_peer& peer = card(0x3F8, 4, isr_3f8);
    vtime sent = m.now() + us(10);
    peer.send_at(sent, "hi");
    m.idle(ms(5));
    EXPECT_EQ(seen.bytes, "hi");
    EXPECT_FALSE(seen.flag_inside);
    EXPECT_EQ(seen.depth_inside, 1);
    EXPECT_TRUE(m.interrupt_flag());
    // A 16450 holds one received byte, so each of the two bytes brings its own interrupt and its
    // own read of the data port.
    EXPECT_EQ(m.rec().interrupts_on(0x0C), 2u);
    EXPECT_TRUE(m.rec().interrupts.back().hardware);
    EXPECT_TRUE(m.rec().interrupts.back().program_handler);
    auto reads = m.rec().reads_of(0x3F8);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_TRUE(reads[0].in_handler());
    EXPECT_EQ(reads[0].vector, 0x0C);
    EXPECT_EQ(m.pic(0).isr(), 0x00);
    // Taken as soon as the stop bit is in: the CPU was idle.
    EXPECT_GE(m.rec().interrupts[0].time, sent + frame_9600_8n1);
    EXPECT_LT(m.rec().interrupts[0].time, sent + frame_9600_8n1 + us(10));
}

TEST_F(interrupts, nothing_is_taken_while_the_flag_is_clear_and_at_once_after_sti) {
    scripted_peer& peer = card(0x3F8, 4, isr_3f8);
    m.cli();
    peer.send_at(m.now(), "x");
    m.idle(ms(5));
    EXPECT_EQ(seen.bytes, "");
    // The request isn't lost while the flag is clear: bit 4 of IRR (10h) holds it until the CPU
    // will take it.
    EXPECT_EQ(m.pic(0).irr() & 0x10, 0x10);
    m.sti();
    // Setting the flag runs no handler by itself; a pending interrupt is taken at the next
    // instruction boundary, which the port read provides. The handler's accesses are thus recorded
    // from this index on, and the IN comes last.
    size_t before = m.rec().ports.size();
    m.in(0x21); // the next instruction boundary
    ASSERT_GT(m.rec().ports.size(), before + 1);
    EXPECT_TRUE(m.rec().ports[before].in_handler()) << "the handler came before the IN";
    EXPECT_FALSE(m.rec().ports.back().in_handler());
    EXPECT_EQ(seen.bytes, "x");
}

TEST_F(interrupts, a_masked_line_keeps_its_request_in_irr_until_unmasked) {
    scripted_peer& peer = card(0x3F8, 4, isr_3f8);
    // Setting bit 4 of the mask closes IRQ 4 but doesn't stop the controller from noting the edge.
    // The request is therefore still there after unmasking, with no new byte sent, and it leaves
    // IRR when it is taken.
    m.out(0x21, m.in(0x21) | 0x10);
    peer.send_at(m.now(), "m");
    m.idle(ms(5));
    m.out(0x20, 0x0A); // OCW3: read IRR
    EXPECT_EQ(m.in(0x20) & 0x10, 0x10);
    EXPECT_EQ(seen.bytes, "");
    unmask(4);
    m.in(0x21);
    EXPECT_EQ(seen.bytes, "m");
    m.out(0x20, 0x0A);
    EXPECT_EQ(m.in(0x20) & 0x10, 0x00);
}

TEST_F(interrupts, out2_connects_the_uart_to_its_irq_line) {
    struct {
        uint8_t mcr;
        bool interrupt;
    } cases[] = {{0x03, false}, {0x0B, true}, {0x08, true}, {0x1B, false}, {0x00, false}};
    // With loopback (10h) the byte comes from the card's own transmitter.
    for (const auto& c : cases) {
        machine pcm;
        machine_scope s(pcm);
        seen = seen_t();
        scripted_peer& peer = pcm.add_uart(0x3F8, 4, chip::ns16450).connect_peer();
        pcm.out(0x3FB, 0x03);
        pcm.out(0x3F9, 0x01);
        pcm.out(0x3FC, c.mcr);
        vector_set(0x0C, interrupt_entry(isr_3f8));
        pcm.out(0x21, pcm.in(0x21) & 0xEF);
        if (c.mcr & 0x10)
            pcm.out(0x3F8, 'o');
        else
            peer.send_at(pcm.now(), "o");
        pcm.idle(ms(5));
        EXPECT_EQ(pcm.rec().interrupts_on(0x0C), c.interrupt ? 1u : 0u) << std::hex << int(c.mcr);
        EXPECT_EQ(pcm.uart_at(0x3F8).intr(), !c.interrupt)
            << "the chip's own INTR pin is up until a handler reads the byte";
    }
}

// The handler reads the data, so the second byte does make a new edge, but IR4 is still in service
// and holds it back. The EOI sent by the test frees the level, and the next port access lets the
// second entry in.
TEST_F(interrupts, the_line_in_service_waits_for_its_eoi) {
    scripted_peer& peer = card(0x3F8, 4, isr_no_eoi);
    peer.send_at(m.now(), "1");
    peer.send_at(m.now() + ms(3), "2");
    m.idle(ms(6));
    EXPECT_EQ(seen.entries, 1);
    EXPECT_EQ(m.pic(0).isr(), 0x10);
    m.out(0x20, 0x20);
    m.in(0x21);
    EXPECT_EQ(seen.entries, 2);
    EXPECT_EQ(seen.bytes, "12");
}

// Here the EOI is sent but the byte is never read, so the request line stays high and the
// controller sees no new edge. A handler that leaves a UART cause standing hears nothing more from
// that card. The value 03h is data ready plus overrun: later bytes arrived with the first still
// unread.
TEST_F(interrupts, edge_triggered_a_request_that_stays_high_asks_only_once) {
    scripted_peer& peer = card(0x3F8, 4, isr_eoi_only);
    peer.send_at(m.now(), "abc");
    m.idle(ms(10));
    EXPECT_EQ(seen.entries, 1) << "INTR never dropped, so no second edge";
    EXPECT_EQ(m.in(0x3FD) & 0x03, 0x03) << "and the receiver overran";
}

TEST_F(interrupts, fixed_priority_and_what_in_service_lets_through) {
    scripted_peer& com1 = card(0x3F8, 4, isr_3f8);
    scripted_peer& com2 = card(0x2F8, 3, isr_2f8);
    scripted_peer& com4 = card(0x2E8, 5, isr_2e8);
    m.cli();
    com1.send_at(m.now(), "A");
    com2.send_at(m.now(), "B");
    com4.send_at(m.now(), "C");
    // All three bytes arrive while the flag is clear, so the order they were sent in plays no
    // part. Each handler's EOI frees its level and the next one follows, all before the single IN
    // completes.
    m.idle(ms(3));
    m.sti();
    m.in(0x21);
    std::vector<std::string> expected = {"2f8", "3f8", "2e8"};
    EXPECT_EQ(seen.order, expected) << "IRQ 3 before 4 before 5";
}

// The first handler starts after about 1 ms and waits until about 6 ms. B and C both arrive near 4
// ms, in the middle of that wait: IRQ 3 nests at depth 2, while IRQ 5 runs only after the first
// handler's EOI.
TEST_F(interrupts, a_handler_that_enables_interrupts_lets_only_higher_lines_nest) {
    scripted_peer& com1 = card(0x3F8, 4, isr_sti_and_wait);
    scripted_peer& com2 = card(0x2F8, 3, isr_2f8);
    scripted_peer& com4 = card(0x2E8, 5, isr_2e8);
    com1.send_at(m.now(), "A");
    com2.send_at(m.now() + ms(3), "B");
    com4.send_at(m.now() + ms(3), "C");
    m.idle(ms(20));
    std::vector<std::string> expected = {"3f8 in", "2f8", "3f8 out", "2e8"};
    EXPECT_EQ(seen.order, expected);
    bool nested = false;
    for (const auto& i : m.rec().interrupts)
        if (i.vector == 0x0B && i.depth == 2) nested = true;
    EXPECT_TRUE(nested);
}

// IRQ 10 is input 2 of the slave, so its vector is 70h + 2 = 72h. Both in-service registers read
// 04h, one for the cascade and one for the line itself, and each needs its own EOI.
TEST_F(interrupts, slave_lines_come_through_the_cascade_on_ir2) {
    scripted_peer& peer = card(0x280, 10, isr_slave);
    peer.send_at(m.now(), "s");
    m.idle(ms(3));
    EXPECT_EQ(seen.bytes, "s");
    EXPECT_EQ(m.rec().interrupts_on(0x72), 1u);
    EXPECT_EQ(seen.master_isr, 0x04) << "IR2 in service on the master";
    EXPECT_EQ(seen.slave_isr, 0x04) << "IR2 (IRQ 10) in service on the slave";
    EXPECT_EQ(m.pic(0).isr(), 0);
    EXPECT_EQ(m.pic(1).isr(), 0);
}

TEST_F(interrupts, a_slave_line_is_cut_off_with_the_cascade_masked) {
    scripted_peer& peer = card(0x280, 11, isr_slave);
    // Bit 2 of the master's mask is the cascade. IRQ 11 itself stays open on the slave, which
    // keeps the request, so opening the cascade delivers it with no further byte.
    m.out(0x21, m.in(0x21) | 0x04);
    peer.send_at(m.now(), "s");
    m.idle(ms(3));
    EXPECT_EQ(m.rec().interrupts_on(0x73), 0u);
    unmask(2);
    m.in(0x21);
    EXPECT_EQ(m.rec().interrupts_on(0x73), 1u);
}

// The BIOS's default handler acknowledges the controller, so no level is left blocked, but it
// knows nothing of the UART and the byte stays in the receiver.
TEST_F(interrupts, an_irq_left_at_the_bios_default_is_acknowledged_and_ignored) {
    scripted_peer& peer = card(0x2F8, 3, nullptr);
    EXPECT_TRUE(m.vector_is_system(0x0B));
    peer.send_at(m.now(), "d");
    m.idle(ms(3));
    ASSERT_EQ(m.rec().interrupts_on(0x0B), 1u);
    EXPECT_FALSE(m.rec().interrupts[0].program_handler);
    EXPECT_EQ(m.pic(0).isr(), 0x00);
    EXPECT_EQ(m.in(0x2FD) & 1, 1) << "nobody read the byte";
}

// Two entries are recorded for one byte: the hardware interrupt at 71h, then the BIOS's software
// call to 0Ah. Both controllers end up clear although the handler acknowledges only the master.
TEST_F(interrupts, an_irq2_card_on_an_at_arrives_on_irq9_and_the_bios_passes_it_to_int_0ah) {
    scripted_peer& peer = card(0x3F8, 2, isr_irq2);
    peer.send_at(m.now(), "2");
    m.idle(ms(3));
    EXPECT_EQ(seen.bytes, "2");
    ASSERT_EQ(m.rec().interrupts.size(), 2u);
    EXPECT_EQ(m.rec().interrupts[0].vector, 0x71);
    EXPECT_EQ(m.rec().interrupts[1].vector, 0x0A);
    EXPECT_FALSE(m.rec().interrupts[1].hardware);
    EXPECT_EQ(m.pic(0).isr(), 0);
    EXPECT_EQ(m.pic(1).isr(), 0);
}

// A program written for the PC's IRQ 2 hooks int 0Ah and opens the master's input 2 (open
// already: the cascade); the card's request stands on IRQ 9, masked since boot.
TEST_F(interrupts, an_irq2_card_on_an_at_is_masked_at_boot_on_the_slave) {
    scripted_peer& peer = m.add_uart(0x3F8, 2, chip::ns16450).connect_peer();
    setup_uart(0x3F8, 12, 0x03);
    m.out(0x3F9, 0x01);
    vector_set(0x0A, interrupt_entry(isr_irq2));
    unmask(2);
    peer.send_at(m.now(), "2");
    m.idle(ms(3));
    EXPECT_EQ(seen.bytes, "");
    EXPECT_EQ(m.rec().interrupts.size(), 0u);
    EXPECT_EQ(m.pic(1).irr(), 0x02) << "requested on IRQ 9";
    unmask(9);
    m.idle(ms(1));
    EXPECT_EQ(seen.bytes, "2") << "taken once IRQ 9 is open";
}

TEST_F(interrupts, wait_ms_takes_interrupts_while_it_waits) {
    scripted_peer& peer = card(0x3F8, 4, isr_3f8);
    vtime t0 = m.now();
    peer.send_at(t0 + ms(30), "w");
    wait_ms(100);
    EXPECT_GE(m.now(), t0 + ms(100));
    EXPECT_LT(m.now(), t0 + ms(101));
    EXPECT_EQ(seen.bytes, "w");
    ASSERT_EQ(m.rec().interrupts.size(), 1u);
    vtime at = m.rec().interrupts[0].time;
    EXPECT_GE(at, t0 + ms(30) + frame_9600_8n1);
    EXPECT_LT(at, t0 + ms(30) + frame_9600_8n1 + us(20));
}

TEST_F(interrupts, the_vector_table_holds_the_systems_handlers_at_their_own_addresses) {
    for (int n = 0; n < 256; ++n) {
        ASSERT_TRUE(m.vector_is_system(static_cast<uint8_t>(n))) << n;
        // A system vector has an address but no program function behind it, so the lookup gives
        // null. Callers tell the two kinds apart this way.
        EXPECT_EQ(m.handler_at(m.ivt(static_cast<uint8_t>(n))), nullptr);
    }
    EXPECT_EQ(m.ivt(0x1B).segment, bios_segment);
    EXPECT_EQ(m.ivt(0x23).segment, dos_segment);
    EXPECT_EQ(m.ivt(0x0C).segment, bios_segment);
    EXPECT_NE(m.ivt(0x1B), m.ivt(0x23));
}

TEST_F(interrupts, vector_get_and_set_are_dos_35h_and_25h_and_ivt_write_is_direct) {
    far_address a = interrupt_entry(isr_3f8);
    far_address b = interrupt_entry(isr_2f8);
    EXPECT_EQ(interrupt_entry(isr_3f8), a) << "one entry per handler";
    EXPECT_EQ(a.segment, program_segment);
    EXPECT_NE(a, b);
    EXPECT_EQ(m.handler_at(a), isr_3f8);
    EXPECT_EQ(m.handler_at(b), isr_2f8);

    far_address bios_break = vector_get(0x1B);
    EXPECT_EQ(bios_break, m.system_vector(0x1B));
    vector_set(0x1B, a);
    EXPECT_EQ(m.ivt(0x1B), a);
    EXPECT_EQ(vector_get(0x1B), a);
    interrupts_off();
    ivt_write(0x0C, b);
    interrupts_on();
    EXPECT_EQ(m.ivt(0x0C), b);
    ASSERT_EQ(m.rec().vector_writes.size(), 2u);
    EXPECT_FALSE(m.rec().vector_writes[0].direct);
    EXPECT_EQ(m.rec().vector_writes[0].vector, 0x1B);
    EXPECT_TRUE(m.rec().vector_writes[1].direct);
    far_address odd = {0x5678, 0x1234};
    vector_set(0x60, odd);
    EXPECT_EQ(m.ivt(0x60), odd);
    EXPECT_EQ(m.handler_at(odd), nullptr);
}

// With the flag set, the interrupt finds the new segment beside the old offset and jumps to an
// address with no code. With it clear, the same Ctrl-Break waits in the controller until both
// words are in place.
TEST_F(interrupts, ivt_write_with_interrupts_enabled_can_be_caught_half_done) {
    for (bool flag_clear : {false, true}) {
        machine pcm;
        seen = seen_t();
        run_result r = run_code(pcm, [&] {
            if (flag_clear) interrupts_off();
            vtime t = current_machine()->now();
            // Ctrl-Break lands after the segment word is written, before the offset word.
            current_machine()->at_time(t + current_machine()->cost.memory + 1,
                                       [](machine& mm) { mm.ctrl_break(); });
            ivt_write(0x09, interrupt_entry(on_break));
            interrupts_on();
            // The pending interrupt needs an instruction boundary after the flag is set; this read
            // provides one before the program returns.
            port_in(0x21);
            return 0;
        });
        if (flag_clear) {
            EXPECT_TRUE(r.returned()) << r;
            EXPECT_EQ(seen.order, std::vector<std::string>{"break"}) << "through the new vector";
        } else {
            EXPECT_EQ(r.how, ending::wild_jump) << r;
        }
    }
}

TEST_F(interrupts, a_vector_that_leads_nowhere_ends_the_run) {
    machine pcm;
    // Storing the address is harmless; calling the interrupt ends the run. The reason gives the
    // address as segment:offset, the reverse of the order in the initialiser.
    run_result r = run_code(pcm, [] {
        vector_set(0x1B, far_address{0x5678, 0x1234});
        current_machine()->raise_int(0x1B);
        return 0;
    });
    EXPECT_EQ(r.how, ending::wild_jump);
    EXPECT_NE(r.why.find("1234:5678"), std::string::npos) << r.why;
}

TEST_F(interrupts, save_off_and_restore_keep_an_earlier_off_state_off) {
    // Each save returns the flag as it was before the call. The outer value remembers "on" and the
    // inner one "off", so the pairs nest, provided they are restored in reverse order. A plain
    // interrupts_on in the inner place would open the outer section too early.
    uint16_t outer = interrupts_save_off();
    EXPECT_FALSE(m.interrupt_flag());
    uint16_t inner = interrupts_save_off();
    interrupts_restore(inner);
    EXPECT_FALSE(m.interrupt_flag()) << "the inner restore keeps it off";
    interrupts_restore(outer);
    EXPECT_TRUE(m.interrupt_flag());
    interrupts_off();
    interrupts_on();
    EXPECT_TRUE(m.interrupt_flag());
}

TEST_F(interrupts, ctrl_break_comes_through_irq1_and_the_bios_raises_int_1bh) {
    vector_set(0x1B, interrupt_entry(on_break));
    m.ctrl_break_at(m.now() + ms(1));
    m.idle(ms(2));
    // One key press gives two entries: the hardware interrupt 09h, and inside it the BIOS's
    // software call to 1Bh. The flag is still clear in the second, and the BIOS acknowledges IRQ
    // 1.
    EXPECT_EQ(seen.order, std::vector<std::string>{"break"});
    EXPECT_FALSE(seen.flag_inside);
    ASSERT_EQ(m.rec().interrupts.size(), 2u);
    EXPECT_EQ(m.rec().interrupts[0].vector, 0x09);
    EXPECT_TRUE(m.rec().interrupts[0].hardware);
    EXPECT_EQ(m.rec().interrupts[1].vector, 0x1B);
    EXPECT_FALSE(m.rec().interrupts[1].hardware);
    EXPECT_EQ(m.pic(0).isr(), 0);
}

// Ctrl-Break is an ordinary hardware request and waits for the flag like a UART's. The default 1Bh
// handler is still called and recorded, but as the system's and not the program's.
TEST_F(interrupts, ctrl_break_waits_for_the_flag_and_the_bios_default_just_returns) {
    interrupts_off();
    m.ctrl_break();
    m.idle(ms(2));
    EXPECT_TRUE(m.rec().interrupts.empty());
    interrupts_on();
    port_in(0x21);
    ASSERT_EQ(m.rec().interrupts.size(), 2u);
    EXPECT_FALSE(m.rec().interrupts[1].program_handler);
    EXPECT_TRUE(m.rec().has_note("ctrl-break"));
}

TEST_F(interrupts, hooks_run_before_the_chosen_port_access) {
    std::vector<uint64_t> at;
    // A hook for access 3 runs before that access is counted, so it sees 2.
    m.at_port_access(3, [&](machine& mm) { at.push_back(mm.port_accesses()); });
    // The final argument picks the second write to 21h. That is access 4 overall, so 3 are done
    // and the hook notes 103; reads of the same port don't count towards it.
    m.before_port(
        0x21, access::write, [&](machine& mm) { at.push_back(100 + mm.port_accesses()); }, 2);
    // The time hook fires during the idle period, after four accesses and before the fifth, which
    // gives 1004.
    m.at_time(ms(5), [&](machine& mm) { at.push_back(1000 + mm.port_accesses()); });
    m.in(0x21);        // 1
    m.out(0x21, 0xB8); // 2: first write to 21h
    m.in(0x20);        // 3: the hook sees 2 done
    m.out(0x21, 0xB8); // 4: the second write
    m.idle(ms(6));
    m.in(0x21); // 5
    std::vector<uint64_t> expected = {2, 103, 1004};
    EXPECT_EQ(at, expected);
}

// The break is requested just before access 2 and taken at that boundary, so its time lies
// strictly between the two accesses. This is how a test can aim an interrupt at one exact gap in a
// program.
TEST_F(interrupts, a_hook_can_put_a_handler_between_two_chosen_port_accesses) {
    vector_set(0x1B, interrupt_entry(on_break));
    m.at_port_access(2, [](machine& mm) { mm.ctrl_break(); });
    m.in(0x21);
    m.in(0x21);
    EXPECT_EQ(seen.order, std::vector<std::string>{"break"});
    ASSERT_EQ(m.rec().interrupts.size(), 2u);
    EXPECT_GT(m.rec().interrupts[0].time, m.rec().ports[0].time);
    EXPECT_LT(m.rec().interrupts[0].time, m.rec().ports[1].time);
}

TEST_F(interrupts, the_bios_timer_tick_when_asked_for) {
    // The tick has to be asked for; running unasked, it would upset the tests here that expect an
    // exact number of interrupts.
    m.enable_timer_tick();
    vtime t0 = m.now();
    m.idle(sec(1));
    size_t ticks = m.rec().interrupts_on(0x08);
    // The timer divides 1193182 Hz by 65536, which is about 18.2 ticks a second, so one second
    // holds 18 or 19 depending on where it starts.
    EXPECT_GE(ticks, 18u);
    EXPECT_LE(ticks, 19u);
    EXPECT_EQ(m.rec().interrupts_on(0x1C), ticks) << "the BIOS calls the user tick hook";
    EXPECT_EQ(m.pic(0).isr(), 0);
    EXPECT_GE(m.now(), t0 + sec(1));
}

TEST_F(interrupts, timer_clocks_count_1193182_a_second_when_read_often_enough) {
    uint32_t a = timer_clocks();
    for (int i = 0; i < 25; ++i) {
        m.idle(ms(10));
        // The value isn't needed, but the call is: each one adds the clocks since the last to a
        // running count, and it must come before the counter has gone round unseen.
        timer_clocks();
    }
    uint32_t b = timer_clocks();
    EXPECT_NEAR(static_cast<double>(b - a), 1193182.0 / 4, 200.0);
    // Read 40 ms apart (past mode 3's half period), still right: OUT tells the halves.
    m.idle(ms(40));
    uint32_t c = timer_clocks();
    EXPECT_NEAR(static_cast<double>(c - b), 1193.182 * 40, 20.0);
    // Read 60 ms apart, the channel has gone round a whole period unseen: 65536 clocks are
    // missing, as on the PC.
    m.idle(ms(60));
    uint32_t d = timer_clocks();
    // 60 ms is about 71591 clocks, and less one lost period of 65536 about 6055 are counted.
    EXPECT_NEAR(static_cast<double>(d - c), 1193.182 * 60 - 65536, 20.0);
}

} // namespace

namespace {

TEST(pic, eoi_commands_end_the_right_level) {
    struct {
        // IR4 is taken first and IR3 nests over it, so ISR is 18h before each command. Clearing
        // IR3 leaves 10h and clearing IR4 leaves 08h. A specific EOI names its level in the low
        // three bits: 64h is 60h + 4.
        uint8_t ocw2;
        uint8_t isr_after;
    } cases[] = {
        {0x20, 0x10}, // non-specific: the highest level in service (IR3)
        {0x63, 0x10}, // specific IR3
        {0x64, 0x08}, // specific IR4
        {0x66, 0x18}, // specific IR6: not in service, nothing changes
        {0xA0, 0x10}, // rotate on non-specific EOI: the EOI part
        {0x40, 0x18}, // no operation
    };
    for (const auto& c : cases) {
        pic8259 p(0x08, 0x00);
        p.set_input(4, true);
        EXPECT_EQ(p.acknowledge(), 4);
        p.set_input(3, true);
        EXPECT_EQ(p.acknowledge(), 3) << "a higher level gets through";
        p.set_input(5, true);
        // -1 means that nothing can be delivered now. The request of IR5 is noted, but both levels
        // in service outrank it.
        EXPECT_EQ(p.pending(), -1) << "a lower one does not";
        EXPECT_EQ(p.isr(), 0x18);
        p.write(false, c.ocw2);
        EXPECT_EQ(p.isr(), c.isr_after) << std::hex << int(c.ocw2);
    }
}

TEST(pic, edge_triggered_requests_and_ocw3_reads) {
    // It starts with every line masked, to show that the mask holds back only the output and not
    // the request.
    pic8259 p(0x70, 0xFF);
    p.set_input(1, true);
    EXPECT_EQ(p.irr(), 0x02) << "requested even while masked";
    EXPECT_FALSE(p.int_output());
    p.write(true, 0xFD);
    EXPECT_TRUE(p.int_output());
    p.set_input(1, false);
    EXPECT_EQ(p.irr(), 0x00) << "a request withdrawn before INTA is gone";
    p.set_input(1, true);
    EXPECT_EQ(p.acknowledge(), 1);
    // After the EOI the input is still high, but a level is no edge. The line must fall and rise
    // again before the controller asks a second time.
    p.write(false, 0x20);
    EXPECT_FALSE(p.int_output()) << "the line is still high, but no new edge came";
    p.set_input(1, false);
    p.set_input(1, true);
    EXPECT_TRUE(p.int_output());
    // The command port gives IRR until an OCW3 chooses otherwise, and the choice then holds for
    // later reads. The data port gives the mask whatever was chosen.
    EXPECT_EQ(p.read(false), 0x02) << "IRR is read after reset";
    p.acknowledge();
    p.write(false, 0x0B);
    EXPECT_EQ(p.read(false), 0x02) << "OCW3 0Bh: ISR";
    p.write(false, 0x0A);
    EXPECT_EQ(p.read(false), 0x00) << "OCW3 0Ah: IRR";
    EXPECT_EQ(p.read(true), 0xFD);
}

TEST(pic, initialisation_words_set_the_vector_base_and_clear_the_mask) {
    pic8259 p(0x08, 0xB8);
    // The first argument selects the port: false for the command port, true for the data port.
    // After ICW1 the next three data writes are taken as ICW2 to ICW4 and not as masks; only when
    // the sequence is complete does a data write set the mask again.
    p.write(false, 0x11); // ICW1: cascade, ICW4 follows
    p.write(true, 0x50);  // ICW2: vectors 50h-57h
    p.write(true, 0x04);  // ICW3
    p.write(true, 0x01);  // ICW4
    EXPECT_EQ(p.vector_base(), 0x50);
    EXPECT_EQ(p.imr(), 0x00);
    p.write(true, 0xFE); // OCW1 again
    EXPECT_EQ(p.imr(), 0xFE);
}

TEST(uart_inputs, a_change_scripted_for_the_present_is_seen) {
    machine m;
    machine_scope s(m);
    auto& peer = m.add_uart(0x3F8, 4).connect_peer();
    // Reading the modem status register clears its change bits, so any that the later read shows
    // come from the scripted change.
    m.in(0x3FE);
    peer.set_inputs_at(m.now(), {true, true, false, false});
    // 30h is CTS and DSR now on, and 03h is the change bits of the same two. The change is due at
    // the present moment and must be applied before this read is answered.
    EXPECT_EQ(m.in(0x3FE), 0x33);
}

} // namespace
