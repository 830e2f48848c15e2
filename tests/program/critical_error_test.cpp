// DOS's critical error (int 24h) while the script is opened or read: the prompt that was
// there is still asked, Abort becomes Fail where DOS allows Fail, and where it does not the
// machine is given back before DOS ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com/port.h"
#include "platform/vpc/vpc.h"
#include "terminal_fixture.h"

namespace {

using linea_test::machine_state;
using linea_test::terminal_pc;
using linea_test::vectors_into_the_program;

const uint8_t all_allowed =
    critical_fail_allowed | critical_retry_allowed | critical_ignore_allowed;

std::string script_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

struct critical_case {
    const char* name;
    bool on_open;                 // else the read of the second 512-byte block
    uint8_t allows;               // what DOS allows the answer to be
    std::vector<uint8_t> answers; // the user's, one a prompt
    unsigned faults;              // how often the drive fails before it answers
    vpc::ending how;
    int16_t status;            // when the run returns
    std::string wire;          // what reaches the line
    std::string after_opening; // standard output after the FIFO report
};

void PrintTo(const critical_case& c, std::ostream* os) {
    *os << c.name;
}

class critical_error : public ::testing::TestWithParam<critical_case> {};

const std::string script = script_of(1200);
const std::string opening_38400 =
    linea_test::banner + linea_test::key_help("3F8,4,38400,N,8,1") + linea_test::fifo_present;
const std::string missing = "\r\nNon esiste il file S.SET\r\n";

TEST_P(critical_error, leaves_the_machine_as_found_whatever_the_answer) {
    const critical_case& c = GetParam();
    terminal_pc pc;
    pc.m.files.add("S.SET", script);
    if (c.on_open)
        pc.m.files.critical_error_on_open("S.SET", c.faults);
    else
        pc.m.files.critical_error_at("S.SET", 600, c.faults);
    pc.m.dos_setup.critical_error_allows = c.allows;
    pc.m.dos_setup.prompt_answers.assign(c.answers.begin(), c.answers.end());
    machine_state before(pc.m);
    vpc::run_result r = pc.run({"S.SET", "X"}, "3f8 4 38400 n 8 1");
    pc.m.idle(vpc::ms(10)); // what the UART still holds goes out, the program ended or not
    EXPECT_EQ(r.how, c.how) << r << pc.m.rec().tail();
    if (r.returned()) {
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(pc.m.dos_setup.prompt_answers.size(), 0u) << "DOS's prompt asked once per fault";
    EXPECT_EQ(pc.wire(), c.wire);
    EXPECT_EQ(pc.console(), opening_38400 + c.after_opening);
    EXPECT_EQ(before.changes_to(machine_state(pc.m)), "");
    EXPECT_EQ(vectors_into_the_program(pc.m), "");
    EXPECT_EQ(pc.m.open_handles(), 0u);
}

using vpc::ending;
const std::string first_block = script.substr(0, 512);

INSTANTIATE_TEST_SUITE_P(
    cases, critical_error,
    ::testing::Values(
        // Abort where Fail is allowed: the call fails, and the run closes the port itself.
        critical_case{"open_abort_becomes_fail",
                      true,
                      all_allowed,
                      {critical_abort},
                      1,
                      ending::returned,
                      1,
                      "",
                      missing},
        critical_case{"read_abort_becomes_fail",
                      false,
                      all_allowed,
                      {critical_abort},
                      1,
                      ending::returned,
                      0,
                      first_block,
                      ""},
        critical_case{
            "open_fail", true, all_allowed, {critical_fail}, 1, ending::returned, 1, "", missing},
        critical_case{"read_fail",
                      false,
                      all_allowed,
                      {critical_fail},
                      1,
                      ending::returned,
                      0,
                      first_block,
                      ""},
        // Retry until the drive answers: the whole script goes out.
        critical_case{"open_retry",
                      true,
                      all_allowed,
                      {critical_retry, critical_retry},
                      2,
                      ending::returned,
                      0,
                      script,
                      ""},
        critical_case{
            "read_retry", false, all_allowed, {critical_retry}, 1, ending::returned, 0, script, ""},
        // Ignore: DOS carries on as if the block had been read (its bytes zero).
        critical_case{"read_ignore",
                      false,
                      all_allowed,
                      {critical_ignore},
                      1,
                      ending::returned,
                      0,
                      first_block + std::string(512, '\0') + script.substr(1024),
                      ""},
        // Abort where DOS allows no Fail: DOS ends the program; the machine was given back.
        critical_case{"open_abort_no_fail",
                      true,
                      critical_retry_allowed,
                      {critical_abort},
                      1,
                      ending::critical_abort,
                      0,
                      "",
                      ""},
        critical_case{"read_abort_no_fail",
                      false,
                      critical_retry_allowed,
                      {critical_abort},
                      1,
                      ending::critical_abort,
                      0,
                      first_block,
                      ""},
        // Fail where it is not allowed is DOS's Abort too.
        critical_case{"read_fail_not_allowed",
                      false,
                      critical_retry_allowed | critical_ignore_allowed,
                      {critical_fail},
                      1,
                      ending::critical_abort,
                      0,
                      first_block,
                      ""},
        // DOS 2 says nothing of what it allows and knows no Fail.
        critical_case{"dos2_abort",
                      false,
                      0,
                      {critical_abort},
                      1,
                      ending::critical_abort,
                      0,
                      first_block,
                      ""},
        critical_case{
            "dos2_retry", false, 0, {critical_retry}, 1, ending::returned, 0, script, ""}),
    [](const ::testing::TestParamInfo<critical_case>& i) { return i.param.name; });

// A resident program's int 24h handler standing in for DOS's prompt, installed before the
// run: what it was asked, and what it answers.
uint8_t resident_answer;
std::vector<uint8_t> resident_asked;
void resident_prompt() {
    vpc::machine& m = *vpc::current_machine();
    resident_asked.push_back(static_cast<uint8_t>(m.ax() >> 8));
    m.ax() = static_cast<uint16_t>((m.ax() & 0xFF00) | resident_answer);
}

TEST(critical_error, chains_to_the_handler_found_and_puts_it_back) {
    for (uint8_t answer : {critical_abort, critical_retry}) {
        terminal_pc pc;
        pc.m.files.add("S.SET", script);
        pc.m.files.critical_error_at("S.SET", 100, 1);
        far_address prompt;
        {
            vpc::machine_scope scope(pc.m);
            prompt = interrupt_entry(resident_prompt);
            ivt_write(0x24, prompt);
        }
        resident_answer = answer;
        resident_asked.clear();
        machine_state before(pc.m);
        vpc::run_result r = pc.run({"S.SET", "X"}, "3f8 4 38400 n 8 1");
        ASSERT_TRUE(r.returned()) << r;
        // Asked once, with the flags DOS gave: all three answers allowed, a read of the
        // data area.
        ASSERT_EQ(resident_asked.size(), 1u);
        EXPECT_EQ(resident_asked[0], all_allowed | 0x06);
        EXPECT_EQ(pc.wire(), answer == critical_retry ? script : "");
        EXPECT_EQ(pc.m.ivt(0x24), prompt);
        EXPECT_EQ(before.changes_to(machine_state(pc.m)), "");
    }
}

TEST(critical_error, the_hook_is_in_place_only_while_the_port_is_open) {
    terminal_pc pc;
    far_address dos_prompt = pc.m.ivt(0x24);
    far_address during_script{};
    pc.m.files.add("S.SET", "a@P10\rb");
    pc.m.at_time(vpc::ms(150), [&](vpc::machine& m) { during_script = m.ivt(0x24); });
    ASSERT_TRUE(pc.run({"S.SET", "X"}).returned());
    EXPECT_NE(pc.m.handler_at(during_script), nullptr) << during_script;
    EXPECT_EQ(pc.m.ivt(0x24), dos_prompt);
    // Put back by the program itself, through DOS, with the others: not left to DOS's
    // clean-up from the PSP.
    bool put_back = false;
    for (const auto& w : pc.m.rec().vector_writes)
        if (w.vector == 0x24 && w.value == dos_prompt && !w.direct) put_back = true;
    EXPECT_TRUE(put_back);
}

TEST(critical_error, on_abort_the_vectors_are_written_back_before_dos_ends_the_program) {
    terminal_pc pc;
    pc.m.files.add("S.SET", script);
    pc.m.files.critical_error_at("S.SET", 0);
    pc.m.dos_setup.critical_error_allows = critical_retry_allowed;
    pc.m.dos_setup.prompt_answers = {critical_abort};
    machine_state before(pc.m);
    vpc::run_result r = pc.run({"S.SET", "X"}, "3f8 4 38400 n 8 1 ");
    ASSERT_EQ(r.how, vpc::ending::critical_abort) << r;
    // Directly into the table (DOS cannot set a vector inside its critical-error handler),
    // each with what the run found.
    std::vector<uint8_t> written;
    for (const auto& w : pc.m.rec().vector_writes)
        if (w.direct && w.value == before.vectors[w.vector]) written.push_back(w.vector);
    for (uint8_t n : {0x1B, 0x23, 0x24, 0x0C})
        EXPECT_NE(std::find(written.begin(), written.end(), n), written.end()) << int(n);
    EXPECT_EQ(before.changes_to(machine_state(pc.m)), "");
}

// The decision alone, for every answer and the flags that matter.
TEST(com_critical_error, gives_dos_a_safe_answer) {
    struct {
        uint8_t flags, answer, given;
    } cases[] = {
        {all_allowed, critical_ignore, critical_ignore},
        {all_allowed, critical_retry, critical_retry},
        {all_allowed, critical_fail, critical_fail},
        {all_allowed, critical_abort, critical_fail},
        {critical_fail_allowed, critical_abort, critical_fail},
        {critical_fail_allowed, critical_retry, critical_fail}, // DOS would fail it anyway
        {critical_retry_allowed, critical_abort, critical_abort},
        {critical_retry_allowed, critical_fail, critical_abort},
        {critical_retry_allowed, critical_ignore, critical_abort},
        {0, critical_retry, critical_retry}, // DOS 2: nothing said, nothing changed
        {0, critical_abort, critical_abort},
    };
    for (const auto& c : cases) {
        vpc::machine m;
        uint8_t given = 0xFF;
        vpc::run_code(m, [&] {
            given = com_critical_error(c.flags, c.answer);
            return int16_t(0);
        });
        EXPECT_EQ(given, c.given) << "flags " << int(c.flags) << " answer " << int(c.answer);
    }
}

} // namespace
