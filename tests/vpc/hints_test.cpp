// What the machine tells about a set-up that cannot work, with the program itself run on
// the wiring of each case: each hint once, as a record (its kind, the address and IRQ it is
// about, the cards wired), and nothing when the set-up is sound. The Linux host's words
// for each record are tested with the host (tests/linux/hint_text_test.cpp).
#include <gtest/gtest.h>

#include <ostream>

#include "platform/vpc/vpc.h"

namespace vpc {

// A hint as a failed comparison shows it.
void PrintTo(const hint& h, std::ostream* os) {
    static const char* const kinds[] = {"no_card", "irq_not_driven", "other_cards_irq"};
    *os << "{" << kinds[h.kind] << ", base " << std::hex << h.base << "h, irq " << std::dec << h.irq
        << ", card_irq " << h.card_irq << ", cards";
    for (const card_place& c : h.cards)
        *os << " " << std::hex << c.base << "h/" << std::dec << c.irq;
    *os << "}";
}

} // namespace vpc

using namespace vpc;

namespace {

struct hint_case {
    const char* name;
    std::vector<card_place> cards;
    std::vector<std::string> args; // the command line after the program's name
    std::vector<hint> hints;
};

class hints : public ::testing::TestWithParam<hint_case> {};

TEST_P(hints, are_said_once_each_for_what_cannot_work) {
    const hint_case& c = GetParam();
    machine m;
    m.redirect_stdout();
    for (const card_place& k : c.cards)
        m.add_uart(k.base, k.irq).connect(std::make_unique<loopback_plug>());
    std::vector<hint> said;
    m.hints.on_hint = [&](const hint& h) { said.push_back(h); };
    m.keys.push_at(ms(300), "x" + key_end);
    std::vector<std::string> argv{"C:\\LINEA.COM"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_result r = run(m, argv);
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(said, c.hints);
    EXPECT_EQ(m.hints.said(), c.hints);
    // The program's own output says nothing of it.
    EXPECT_EQ(m.console_bytes().find("card"), std::string::npos);
}

// The line settings are the same for every case, so that only the address and the IRQ decide which
// hints appear.
std::vector<std::string> line(const char* addr, const char* irq) {
    return {addr, irq, "9600", "N", "8", "1"};
}

// The records: a write where no card answers names the card's base (no IRQ of its own: -1);
// a line unmasked that no card drives names the line; a line unmasked that is not the
// programmed card's names that card and its jumper. Each carries every card wired.
INSTANTIATE_TEST_SUITE_P(
    cases, hints,
    ::testing::Values(
        hint_case{"sound", {{0x3F8, 4}}, line("3F8", "4"), {}},
        hint_case{"two_cards_sound", {{0x3F8, 4}, {0x2F8, 3}}, line("2F8", "3"), {}},
        // An AT's IRQ 2 wire is IRQ 9: the program opens it on the slave, given 9 or 2.
        hint_case{"irq_2_is_irq_9", {{0x3F8, 2}}, line("3F8", "9"), {}},
        hint_case{"irq_2_asked_as_2", {{0x3F8, 2}}, line("3F8", "2"), {}},
        hint_case{"no_card_at_the_address",
                  {{0x3F8, 4}},
                  line("2F8", "3"),
                  {{hint::no_card, 0x2F8, -1, -1, {{0x3F8, 4}}},
                   {hint::irq_not_driven, 0, 3, -1, {{0x3F8, 4}}}}},
        hint_case{"no_card_at_all",
                  {},
                  line("3F8", "4"),
                  {{hint::no_card, 0x3F8, -1, -1, {}}, {hint::irq_not_driven, 0, 4, -1, {}}}},
        hint_case{"no_card_at_the_address_but_one_on_its_irq",
                  {{0x3F8, 4}, {0x2E8, 3}},
                  line("2F8", "3"),
                  {{hint::no_card, 0x2F8, -1, -1, {{0x3F8, 4}, {0x2E8, 3}}}}},
        hint_case{"the_card_on_another_irq",
                  {{0x3F8, 4}},
                  line("3F8", "5"),
                  {{hint::other_cards_irq, 0x3F8, 5, 4, {{0x3F8, 4}}}}},
        hint_case{"the_irq_of_another_card",
                  {{0x3F8, 4}, {0x2F8, 3}},
                  line("3F8", "3"),
                  {{hint::other_cards_irq, 0x3F8, 3, 4, {{0x3F8, 4}, {0x2F8, 3}}}}},
        hint_case{"on_the_slave",
                  {{0x2A0, 5}},
                  line("2A0", "11"),
                  {{hint::other_cards_irq, 0x2A0, 11, 5, {{0x2A0, 5}}}}}),
    [](const ::testing::TestParamInfo<hint_case>& i) { return std::string(i.param.name); });

// A second run on the same machine says nothing again: each hint is said once.
TEST(hints_once, a_hint_is_not_repeated) {
    machine m;
    m.redirect_stdout();
    m.add_uart(0x3F8, 4).connect(std::make_unique<loopback_plug>());
    int said = 0;
    m.hints.on_hint = [&](const hint&) { ++said; };
    for (int i = 0; i < 2; ++i) {
        m.keys.push_at(m.now() + ms(300), key_end);
        ASSERT_TRUE(run(m, {"LINEA", "3F8", "5", "9600", "N", "8", "1"}).returned());
    }
    EXPECT_EQ(said, 1);
}

} // namespace
