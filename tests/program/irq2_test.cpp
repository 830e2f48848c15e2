// A card jumpered to IRQ 2 on an AT, where that bus pin is IRQ 9 on the slave 8259A (masked
// as the BIOS leaves it), and the program given IRQ 2: a stream at 38400 baud shown exactly,
// and every vector and both mask registers as found after each way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vpc/vpc.h"
#include "terminal_fixture.h"

namespace {

using linea_test::machine_state;
using linea_test::terminal_pc;
using linea_test::vectors_into_the_program;
using vpc::ms;

// 8,192 bytes of every value, in an order that is not the counting one; 2.1 s at 38400.
std::string stream_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(i * 73 + i / 256);
    return s;
}

std::string shown_as(const std::string& received) {
    std::string s;
    for (char c : received)
        s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

const std::string stream = stream_of(8192);
// The stream arrives during the script's pause; then a block's worth of bytes follows, to
// the line, and the second 512-byte block is where the drive may fail.
const std::string pause = "@P3000\r";
const std::string script = pause + std::string(1000 - pause.size(), 'p');
const std::string first_block = script.substr(pause.size(), 512 - pause.size());

struct exit_case {
    const char* name;
    std::vector<std::string> extra; // the script and X, or nothing
    uint8_t allows;                 // what DOS allows at the failing read (none: it reads)
    vpc::ending how;
    std::string wire;
};

void PrintTo(const exit_case& c, std::ostream* os) {
    *os << c.name;
}

class irq2_on_an_at : public ::testing::TestWithParam<exit_case> {};

TEST_P(irq2_on_an_at, receives_the_stream_and_leaves_the_machine_as_found) {
    const exit_case& c = GetParam();
    terminal_pc pc(vpc::chip::ns16550a, 0x2F8, 2);
    pc.m.files.add("S.SET", script);
    if (c.allows) {
        pc.m.files.critical_error_at("S.SET", 600, 1);
        pc.m.dos_setup.critical_error_allows = c.allows;
        pc.m.dos_setup.prompt_answers = {critical_abort};
    }
    pc.m.before_port(0x2FC, vpc::access::write,
                     [&](vpc::machine& m) { pc.peer.send_at(m.now() + ms(150), stream); });
    if (c.extra.empty()) pc.m.keys.push_at(ms(3000), vpc::key_end);
    machine_state before(pc.m);
    vpc::run_result r = pc.run(c.extra, "2f8 2 38400 n 8 1");
    pc.m.idle(ms(10)); // what the UART still holds goes out, the program ended or not
    EXPECT_EQ(r.how, c.how) << r << pc.m.rec().tail();
    if (r.returned()) {
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(pc.console() == linea_test::banner + linea_test::key_help("2F8,2,38400,N,8,1") +
                                    linea_test::fifo_present + shown_as(stream))
        << pc.console().size() << " bytes shown";
    EXPECT_EQ(pc.wire(), c.wire);
    EXPECT_EQ(before.changes_to(machine_state(pc.m)), "");
    EXPECT_EQ(vectors_into_the_program(pc.m), "");
}

INSTANTIATE_TEST_SUITE_P(
    exits, irq2_on_an_at,
    ::testing::Values(
        exit_case{"end", {}, 0, vpc::ending::returned, ""},
        exit_case{"x", {"S.SET", "X"}, 0, vpc::ending::returned, script.substr(pause.size())},
        // Abort at DOS's prompt where Fail is allowed: the script ends there.
        exit_case{"abort_becomes_fail",
                  {"S.SET", "X"},
                  critical_fail_allowed | critical_retry_allowed | critical_ignore_allowed,
                  vpc::ending::returned,
                  first_block},
        // Where DOS allows no Fail, Abort ends the program in DOS.
        exit_case{"abort",
                  {"S.SET", "X"},
                  critical_retry_allowed,
                  vpc::ending::critical_abort,
                  first_block}),
    [](const ::testing::TestParamInfo<exit_case>& i) { return i.param.name; });

} // namespace
