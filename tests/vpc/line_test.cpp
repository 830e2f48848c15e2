// The loopback plug: TxD to RxD, RTS to CTS, DTR to DSR and DCD.
#include "machine_fixture.h"

using namespace vpc;

namespace {

// Runs a 16450 against its own output: a test writes one register and reads the effect in another
// of the same card. The plug is connected before a test body starts and nothing else sends, so a
// received character or a raised modem input must stem from the test's own writes.
struct loopback_test : machine_fixture {
    uart& u = m.add_uart(0x3F8, 4, chip::ns16450);
    serial_line& plug = u.connect(std::make_unique<loopback_plug>());
};

TEST_F(loopback_test, what_is_sent_comes_back_at_the_line_rate) {
    setup_uart(0x3F8, 12, 0x03, 0x00, 0x03);
    vtime start = m.now();
    m.out(0x3F8, 'A');
    idle_to(start + frame_9600_8n1 / 2);
    EXPECT_FALSE(m.in(0x3FD) & lsr_dr) << "half a frame: still on the wire";
    // Sent, then shifted in by the receiver: two frames in all.
    idle_to(start + 2 * frame_9600_8n1 + us(20));
    ASSERT_TRUE(m.in(0x3FD) & lsr_dr);
    EXPECT_EQ(m.in(0x3F8), 'A');
    EXPECT_FALSE(m.in(0x3FD) & (lsr_oe | lsr_pe | lsr_fe | lsr_bi));
}

TEST_F(loopback_test, rts_comes_back_as_cts_and_dtr_as_dsr_and_dcd) {
    struct {
        uint8_t mcr, msr;
    } cases[] = {
        {0x00, 0x00},
        {mcr_rts, msr_cts},
        {mcr_dtr, msr_dsr | msr_dcd},
        {mcr_dtr | mcr_rts, msr_cts | msr_dsr | msr_dcd},
        {mcr_dtr | mcr_rts | mcr_out2, msr_cts | msr_dsr | msr_dcd},
    };
    for (const auto& c : cases) {
        m.out(0x3FC, c.mcr);
        idle_to(m.now() + us(10));
        // The low four bits are deltas and depend on the case before, so only the levels are
        // compared.
        EXPECT_EQ(m.in(0x3FE) & 0xF0, c.msr) << "MCR " << int(c.mcr);
    }
    m.out(0x3FC, mcr_dtr);
    // Clears the deltas pending so far, CTS's from RTS falling among them; else they would show in
    // the exact compare below.
    m.in(0x3FE);
    m.out(0x3FC, 0x00);
    EXPECT_EQ(m.in(0x3FE), msr_ddsr | msr_ddcd) << "DTR dropped: DSR and DCD changed";
}

TEST_F(loopback_test, a_break_held_for_a_frame_comes_back_as_one_break) {
    setup_uart(0x3F8, 12, 0x03, 0x00, 0x03);
    m.out(0x3FB, 0x43); // break on
    // Three frames of break could pass for three zero characters; only one may come.
    idle_to(m.now() + 3 * frame_9600_8n1);
    m.out(0x3FB, 0x03);
    idle_to(m.now() + 2 * frame_9600_8n1);
    uint8_t lsr = m.in(0x3FD);
    EXPECT_TRUE(lsr & lsr_bi);
    EXPECT_TRUE(lsr & lsr_dr);
    EXPECT_EQ(m.in(0x3F8), 0x00);
    EXPECT_FALSE(m.in(0x3FD) & lsr_dr) << "one break, one character";
}

} // namespace
