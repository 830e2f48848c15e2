// The start-up script on the virtual PC: what reaches the line, DTR and RTS, the pauses,
// the exits, and received bytes shown while it is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vpc/vpc.h"
#include "terminal_fixture.h"

namespace {

using linea_test::opening;
using linea_test::terminal_pc;
using vpc::ms;

// The strings are std::string, not const char*, so that a case can hold a 00h byte and still carry
// its full length.
struct script_case {
    const char* name;
    std::string script;
    std::string wire;
    std::vector<uint8_t> mcr; // Modem Control from com_open on, each change once
};

// gtest names the case instead of dumping its bytes.
void PrintTo(const script_case& c, std::ostream* os) {
    *os << c.name;
}

class script_bytes : public ::testing::TestWithParam<script_case> {};

// X ends each run after its script, so no key is needed and whatever is on the wire came from the
// script. The wire is compared in hex because some cases send control bytes and 00h. The console
// must hold the opening text alone: bytes sent are not echoed.
TEST_P(script_bytes, reach_the_line_as_the_format_says) {
    const script_case& c = GetParam();
    terminal_pc pc;
    pc.m.files.add("S.SET", c.script);
    vpc::run_result r = pc.run({"S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r << pc.m.rec().tail();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(vpc::hex(pc.wire()), vpc::hex(c.wire));
    EXPECT_EQ(pc.mcr_after_open(), c.mcr);
    EXPECT_EQ(pc.console(), opening);
    EXPECT_EQ(pc.m.files.open_now(), 0u);
}

// Bits of Modem Control: 01h is DTR, 02h RTS, 08h OUT2. The port opens with all three set, 0Bh;
// DTR off gives 0Ah, RTS off gives 09h, and OUT2 stays set throughout.
const std::vector<uint8_t> on = {0x0B};
const std::vector<uint8_t> dtr_off = {0x0B, 0x0A};
const std::vector<uint8_t> dtr_off_on = {0x0B, 0x0A, 0x0B};

// LF is dropped in plain text and CR is sent. A number may follow white space and a sign, and the
// byte that ends it is swallowed: in "@D0@R0XY" the second @ ends the 0, so "R0XY" goes out as
// text. With no digits the value is 0 and the byte found there is still lost, so "@D\r\nText"
// drops DTR and sends "ext". An unknown letter takes one more byte with it: "@QZAB" sends "AB".
// Literals are split after \x1A and the like because a following hex digit would join the escape;
// the explicit length 8 keeps the 00h.
INSTANTIATE_TEST_SUITE_P(
    cases, script_bytes,
    ::testing::Values(
        script_case{"example", "ATZ\r\n@P10\r\n@D0\r\nAT\r\n", "ATZ\rAT\r", dtr_off},
        script_case{"empty", "", "", on},
        script_case{"cr_lf_lines", "AB\r\nCD\r\n", "AB\rCD\r", on},
        script_case{"bare_lf_lines", "AB\nCD\n", "ABCD", on},
        script_case{"every_other_byte_sent",
                    std::string("A\x1A"
                                "B\xFF"
                                "C\x00"
                                "D\r",
                                8),
                    std::string("A\x1A"
                                "B\xFF"
                                "C\x00"
                                "D\r",
                                8),
                    on},
        script_case{"lower_case_letters", "@d0\r\n@d1\r\n@r0\r\n", "", {0x0B, 0x0A, 0x0B, 0x09}},
        script_case{"dtr_one_on", "@D0\r\n@D1\r\n", "", dtr_off_on},
        script_case{"dtr_zero_off", "@D0\r\n", "", dtr_off},
        script_case{"dtr_two_off", "@D2\r\n", "", dtr_off},
        script_case{"dtr_letter_off", "@DAQ\r\n", "Q\r", dtr_off},
        script_case{"dtr_at_end_of_file_off", "@D", "", dtr_off},
        script_case{"dtr_one_at_end_of_file", "@D0\r\n@D1", "", dtr_off_on},
        script_case{"rts_one_on", "@R0\r\n@R1\r\n", "", {0x0B, 0x09, 0x0B}},
        script_case{"rts_letter_off", "@Rx\r\n", "\r", {0x0B, 0x09}},
        script_case{"white_space_before_the_number", "@D0\r\n@D\r\n1\r\nQ", "Q", dtr_off_on},
        script_case{
            "number_modulo_65536", "@D0\r\n@D65537\r\n@R65536\r\n", "", {0x0B, 0x0A, 0x0B, 0x09}},
        script_case{"sign_before_the_number", "@D0\r\n@D+1\r\n", "", dtr_off_on},
        script_case{"back_to_back_commands", "@D0@R0XY", "R0XY", dtr_off},
        script_case{"unknown_letter", "@QZAB", "AB", on},
        script_case{"digit_as_letter", "@1ZAB", "AB", on},
        script_case{"command_byte_twice", "@@AB", "B", on},
        script_case{"command_byte_last", "AB@", "AB", on},
        script_case{"letter_last", "AB@P", "AB", on},
        script_case{"command_byte_then_lf", "@\nXYZ", "YZ", on},
        script_case{"missing_number_then_text", "@D\r\nText", "ext", dtr_off},
        script_case{"bytes_after_1a_still_sent",
                    "\x1A"
                    "after",
                    "\x1A"
                    "after",
                    on}),
    [](const ::testing::TestParamInfo<script_case>& i) { return i.param.name; });

// Start times of the characters on the wire.
std::vector<vpc::vtime> starts(const terminal_pc& pc) {
    std::vector<vpc::vtime> out;
    // Reads the record of 3F8h, so the machine passed in must have its UART there.
    for (const auto& c : pc.m.rec().wire_chars(0x3F8))
        out.push_back(c.start);
    return out;
}

// A @P without digits repeats the last length given, which is 0 at the start; its ';' is swallowed
// like any byte that ends a number. Lengths wrap at 16 bits: 65636 - 65536 = 100, and -65436 +
// 65536 = 100.
TEST(script, pauses_for_the_number_and_keeps_the_length_for_the_next_p) {
    struct {
        const char* script;
        std::vector<uint64_t> gaps_ms; // between the starts of one sent byte and the next
    } cases[] = {
        {"a@P200\rb", {200}},
        {"a@P;b", {0}}, // no @P with a number before: no pause
        {"a@P150\rb@P;c", {150, 150}},
        {"a@P150\rb@P40\rc@P;d", {150, 40, 40}},
        {"a@P65636\rb", {100}},  // modulo 65536
        {"a@P-65436\rb", {100}}, // negated modulo 65536
        {"a@P0\rb", {0}},
    };
    for (const auto& c : cases) {
        terminal_pc pc;
        pc.m.files.add("P.SET", c.script);
        ASSERT_TRUE(pc.run({"P.SET", "X"}).returned());
        std::vector<vpc::vtime> t = starts(pc);
        // One byte more than there are gaps; the assertion also keeps t[i + 1] below within the
        // vector.
        ASSERT_EQ(t.size(), c.gaps_ms.size() + 1) << c.script;
        for (size_t i = 0; i < c.gaps_ms.size(); ++i) {
            vpc::vtime gap = t[i + 1] - t[i];
            // The pause may never be short, while the upper bound leaves 3 ms, nearly three
            // characters of about 1.04 ms at 9600 8N1.
            EXPECT_GE(gap, ms(c.gaps_ms[i])) << c.script << " gap " << i;
            // Besides the pause, a character time at most (the holding register's wait).
            EXPECT_LT(gap, ms(c.gaps_ms[i]) + ms(3)) << c.script << " gap " << i;
        }
    }
}

TEST(script, the_example_drops_dtr_after_its_pause) {
    terminal_pc pc;
    pc.m.files.add("S.SET", "ATZ\r\n@P1000\r\n@D0\r\nAT\r\n");
    ASSERT_TRUE(pc.run({"S.SET", "X"}).returned());
    EXPECT_EQ(pc.wire(), "ATZ\rAT\r");
    // The seven starts are A, T, Z, CR, A, T, CR, so t[2] is the Z and t[4] the first byte after
    // both commands.
    std::vector<vpc::vtime> t = starts(pc);
    ASSERT_EQ(t.size(), 7u);
    // The CR goes into the holding register as Z starts; the pause begins there.
    EXPECT_GE(t[4] - t[2], ms(1000));
    // Stays 0 if DTR never drops, which then fails the lower bound below.
    vpc::vtime dtr_dropped = 0;
    for (const auto& l : pc.m.rec().mcr_levels(0x3F8))
        if (l.mcr == 0x0A) dtr_dropped = l.time;
    EXPECT_GE(dtr_dropped, t[2] + ms(1000));
    // Commands and text keep their order: DTR is down before the next A starts.
    EXPECT_LE(dtr_dropped, t[4]);
}

// Modem Control's value once the output changed, as written.
vpc::vtime changed_to(const terminal_pc& pc, uint8_t mcr) {
    // Gives the first time the value appears, or 0 if it never does; 0 is earlier than the end of
    // any character sent, so the caller's check fails.
    for (const auto& l : pc.m.rec().mcr_levels(0x3F8))
        if (l.mcr == mcr) return l.time;
    return 0;
}

TEST(script, dtr_and_rts_change_once_the_last_stop_bit_before_them_has_gone) {
    // A modem that hangs up on DTR must see the whole command; an RS-485 adapter turned
    // around by RTS must not cut its last character.
    struct {
        const char* script;
        uint8_t mcr;
    } cases[] = {{"ATH\r\n@D0\r\n", 0x0A}, {"ATH\r\n@R0\r\n", 0x09}, {"AT\r@d0", 0x0A}};
    for (const auto& c : cases) {
        // A character takes 10 bits, about 1 ms, on the first line and 11 bits, about 37 ms, on
        // the second. A fixed delay instead of a wait for the transmitter could not meet both
        // bounds.
        for (const char* line : {"3f8 4 9600 n 8 1", "3f8 4 300 e 7 2"}) {
            terminal_pc pc;
            pc.m.files.add("S.SET", c.script);
            ASSERT_TRUE(pc.run({"S.SET", "X"}, line).returned()) << c.script;
            // Nothing is sent after the command, since the CR behind its number is swallowed and
            // the LF dropped. The last character is therefore the CR before it.
            std::vector<vpc::wire_char> sent = pc.m.rec().wire_chars(0x3F8);
            ASSERT_FALSE(sent.empty());
            vpc::vtime changed = changed_to(pc, c.mcr);
            EXPECT_GE(changed, sent.back().end) << c.script << " at " << line;
            // And at once then: no more than the loop's own polling later.
            EXPECT_LT(changed, sent.back().end + ms(1)) << c.script << " at " << line;
        }
    }
}

TEST(script, a_missing_file_is_reported_with_the_path_as_typed_and_status_1) {
    for (const std::string& path : {std::string("NOFILE.SET"), std::string("c:\\Dir\\x.set")}) {
        terminal_pc pc;
        pc.m.keys.push_at(0, "k" + vpc::key_end); // never read: the run ends at once
        // IRQ 4, Ctrl-Break and Ctrl-C. The opening text is already out when the file proves
        // missing, so this early exit too must leave these three as they were.
        far_address vectors[3] = {pc.m.ivt(0x0C), pc.m.ivt(0x1B), pc.m.ivt(0x23)};
        vpc::run_result r = pc.run({path});
        ASSERT_TRUE(r.returned()) << r;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(pc.console(), opening + "\r\nNon esiste il file " + path + "\r\n");
        EXPECT_EQ(pc.wire(), "");
        // All three bytes are still queued: one for "k" and two for End, an extended key.
        EXPECT_EQ(pc.m.keys.pending(), 3u);
        EXPECT_EQ(pc.m.ivt(0x0C), vectors[0]);
        EXPECT_EQ(pc.m.ivt(0x1B), vectors[1]);
        EXPECT_EQ(pc.m.ivt(0x23), vectors[2]);
    }
}

// Here the file exists but its open fails. The run still ends with status 1, X or no X, and prints
// the same message.
TEST(script, a_file_dos_refuses_to_open_is_reported_the_same_way) {
    terminal_pc pc;
    pc.m.files.add("LOCKED.SET", "AT\r");
    pc.m.files.fail_open("LOCKED.SET");
    vpc::run_result r = pc.run({"LOCKED.SET", "X"});
    ASSERT_TRUE(r.returned());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pc.console(), opening + "\r\nNon esiste il file LOCKED.SET\r\n");
}

// Only an eighth argument that begins with X ends the run, so "Y" and "nope" act as if it were
// absent. The script leaves DTR off, and Alt-D must toggle from that state: 0Bh, 0Ah, then 0Bh
// again. A loop that assumed DTR was still on would not bring it back.
TEST(script, without_x_the_interactive_loop_follows_from_the_lines_the_script_left) {
    for (const std::string& entry8 : std::vector<std::string>{"", "Y", "nope"}) {
        terminal_pc pc;
        pc.m.files.add("S.SET", "AT\r@D0\r");
        // Typed while the script runs: read afterwards by the loop.
        pc.m.keys.push_at(0, "k" + vpc::key_alt_d + vpc::key_end);
        std::vector<std::string> extra = {"S.SET"};
        // The empty case leaves the argument out altogether instead of passing an empty one.
        if (!entry8.empty()) extra.push_back(entry8);
        vpc::run_result r = pc.run(extra);
        ASSERT_TRUE(r.returned()) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(pc.wire(), "AT\rk") << entry8;
        EXPECT_EQ(pc.mcr_after_open(), dtr_off_on) << entry8;
    }
}

// The first letter alone decides. The "k" waits from the start, yet it stays in the queue and off
// the wire, which shows that the interactive loop was not entered.
TEST(script, x_ends_the_run_after_the_script_whatever_its_case) {
    for (const char* entry8 : {"X", "x", "Xtra", "xyz"}) {
        terminal_pc pc;
        pc.m.files.add("S.SET", "hi");
        pc.m.keys.push_at(0, "k");
        vpc::run_result r = pc.run({"S.SET", entry8});
        ASSERT_TRUE(r.returned()) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(pc.wire(), "hi");
        EXPECT_EQ(pc.m.keys.pending(), 1u) << entry8;
    }
}

TEST(script, a_read_error_ends_the_script_and_the_run_goes_on) {
    terminal_pc pc;
    std::string body;
    for (int i = 0; i < 1200; ++i)
        body += char('A' + i % 26);
    pc.m.files.add("S.SET", body);
    // The first 512-byte block reads well and the second fails, so exactly 512 of the 1,200 bytes
    // go out. The error is not reported in the status, which stays 0.
    pc.m.files.read_error_at("S.SET", 512);
    vpc::run_result r = pc.run({"S.SET", "X"}, "3f8 4 38400 n 8 1");
    ASSERT_TRUE(r.returned());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pc.wire(), body.substr(0, 512));
}

TEST(script, shows_bytes_received_while_it_is_sent_and_not_those_after_it) {
    terminal_pc pc;
    pc.m.files.add("S.SET", "a@P300\rb");
    // The script starts about 100 ms after the port comes up; "RX" arrives in its pause,
    // "LATE" during the closing wait.
    pc.m.before_port(0x3FC, vpc::access::write, [&pc](vpc::machine& m) {
        // Times count from a write to Modem Control, 3F8h + 4. The pause runs from about 100 to
        // 400 ms after it, so 250 ms falls inside and 450 ms after "b" has been sent.
        pc.peer.send_at(m.now() + ms(250), "RX\n");
        pc.peer.send_at(m.now() + ms(450), "LATE");
    });
    vpc::run_result r = pc.run({"S.SET", "X"});
    ASSERT_TRUE(r.returned());
    EXPECT_EQ(pc.wire(), "ab");
    // The LF received is shown as CR LF, and "LATE" is left out because nothing drains the ring to
    // the screen during the closing wait.
    EXPECT_EQ(pc.console(), opening + "RX\r\n");
}

TEST(script, ctrl_break_while_it_pauses_sends_03h_and_the_script_goes_on) {
    terminal_pc pc;
    pc.m.files.add("S.SET", "a@P300\rb");
    pc.m.ctrl_break_at(ms(250));
    vpc::run_result r = pc.run({"S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(r.status, 0);
    // The 03h goes out between the two letters, during the pause. The literal is split because
    // "\x03b" would be read as the single byte 3Bh.
    EXPECT_EQ(vpc::hex(pc.wire()), vpc::hex("a\x03"
                                            "b"));
}

} // namespace
