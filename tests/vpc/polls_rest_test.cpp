// A run on virtual time whose poll loops rest (machine::set_polls_rest, as the fuzz targets
// run): the program sends, shows and sets what it does in a run that makes every poll, at
// the same moments give or take a turn of its loop, in a small part of the calls.
#include "machine_fixture.h"

using namespace vpc;

namespace {

struct rest_case {
    const char* name;
    chip type;
    const char* baud;
    int script; // 0 none, 1 the script, 2 the script and X
};

struct outcome {
    run_result r;
    std::vector<wire_char> wire;
    std::string shown;
    std::vector<uint8_t> mcr; // as written, in order
    uint64_t calls = 0;
};

// A script with pauses and both lines, the far end talking meanwhile and after it, two keys
// typed, then END.
outcome run_once(const rest_case& c, bool rest) {
    machine m;
    m.set_polls_rest(rest);
    scripted_peer& peer = m.add_uart(0x3F8, 4, c.type).connect_peer();
    m.files.add("S.SET",
                "ATZ\r\n@P30\r\n@D0\r\n@R0\r\nAT&F\r\n@P5\r\n@D1@R1\r\nHELLO 0123456789\r\n");
    peer.send_at(ms(150), "OK\r\nRING\r\n");
    peer.send_at(ms(400), std::string(40, 'x'));
    m.keys.push_at(ms(700), "ab");
    m.keys.push_at(ms(1200), key_end);
    std::vector<std::string> argv = {"C:\\LINEA.COM", "3f8", "4", c.baud, "n", "8", "1"};
    if (c.script) argv.push_back("S.SET");
    if (c.script == 2) argv.push_back("X");
    outcome o;
    o.r = run(m, argv);
    o.wire = m.rec().wire_chars(0x3F8);
    o.shown = m.console_bytes();
    for (const auto& l : m.rec().mcr_levels(0x3F8))
        o.mcr.push_back(l.mcr);
    o.calls = m.calls();
    return o;
}

class polls_rest : public ::testing::TestWithParam<rest_case> {};

TEST_P(polls_rest, the_program_does_the_same_in_a_small_part_of_the_calls) {
    outcome every = run_once(GetParam(), false), resting = run_once(GetParam(), true);
    ASSERT_TRUE(every.r.returned()) << every.r;
    ASSERT_TRUE(resting.r.returned()) << resting.r;
    EXPECT_EQ(resting.r.status, every.r.status);
    EXPECT_EQ(resting.shown, every.shown);
    EXPECT_EQ(resting.mcr, every.mcr);
    ASSERT_EQ(resting.wire.size(), every.wire.size());
    for (size_t i = 0; i < every.wire.size(); ++i) {
        EXPECT_EQ(resting.wire[i].byte, every.wire[i].byte) << "character " << i;
        // The run that polls writes each byte at its first poll after the transmitter has
        // emptied, the resting one right after it did: a turn of the loop apart, far less
        // than a character.
        vtime a = resting.wire[i].start, b = every.wire[i].start;
        EXPECT_LT(a > b ? a - b : b - a, us(100)) << "character " << i;
    }
    EXPECT_LT(resting.calls * 5, every.calls);
}

INSTANTIATE_TEST_SUITE_P(
    chips_and_rates, polls_rest,
    ::testing::Values(rest_case{"ns8250_300_keys", chip::ns8250, "300", 0},
                      rest_case{"ns8250_300_script", chip::ns8250, "300", 1},
                      rest_case{"ns8250_9600_script_x", chip::ns8250, "9600", 2},
                      rest_case{"ns16450_9600_script", chip::ns16450, "9600", 1},
                      rest_case{"ns16550a_300_script_x", chip::ns16550a, "300", 2},
                      rest_case{"ns16550a_9600_keys", chip::ns16550a, "9600", 0},
                      rest_case{"ns16550a_38400_script", chip::ns16550a, "38400", 1},
                      rest_case{"ns16550a_38400_script_x", chip::ns16550a, "38400", 2}),
    [](const ::testing::TestParamInfo<rest_case>& i) { return std::string(i.param.name); });

// A loop that begins shortly before what it waits for: it rests until the transmitter has
// emptied, and the read after that gets TEMT there and then, not after one more rest (the
// timer's 20 ms step, as nothing else was due).
TEST(polls_rest_machine, the_read_that_finds_what_the_loop_waited_for_is_not_held) {
    machine m;
    uart& u = m.add_uart(0x3F8, 4);
    m.set_polls_rest(true);
    EXPECT_LT(temt_seen_after(m, u, us(30)), us(20));
}

} // namespace
