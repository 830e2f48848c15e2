// What the machine tells about a set-up that cannot work, with the program itself run on
// the wiring of each case: once each, and nothing when the set-up is sound (in the words
// the Linux host gives each hint on standard error).
#include <gtest/gtest.h>

#include "platform/linux/hint_text.h"
#include "platform/vpc/vpc.h"

using namespace vpc;

namespace {

struct card {
    uint16_t base;
    int irq;
};

struct hint_case {
    const char* name;
    std::vector<card> cards;
    std::vector<std::string> args; // the command line after the program's name
    std::vector<std::string> hints;
};

class hints : public ::testing::TestWithParam<hint_case> {};

TEST_P(hints, are_said_once_each_for_what_cannot_work) {
    const hint_case& c = GetParam();
    machine m;
    m.redirect_stdout();
    for (const card& k : c.cards)
        m.add_uart(k.base, k.irq).connect(std::make_unique<loopback_plug>());
    std::vector<std::string> said;
    m.hints.on_hint = [&](const hint& h) { said.push_back(host::hint_text(h)); };
    m.keys.push_at(ms(300), "x" + key_end);
    std::vector<std::string> argv{"C:\\LINEA.COM"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_result r = run(m, argv);
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(said, c.hints);
    std::vector<std::string> kept;
    for (const hint& h : m.hints.said())
        kept.push_back(host::hint_text(h));
    EXPECT_EQ(kept, c.hints);
    // The program's own output says nothing of it.
    EXPECT_EQ(m.console_bytes().find("card"), std::string::npos);
}

std::vector<std::string> line(const char* addr, const char* irq) {
    return {addr, irq, "9600", "N", "8", "1"};
}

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
                  {"the program writes to a UART at 2F8h, but no card is wired there; the only "
                   "card is at 3F8h on IRQ 4",
                   "the program unmasks IRQ 3, but no card is jumpered to it; the only card is "
                   "at 3F8h on IRQ 4"}},
        hint_case{"no_card_at_all",
                  {},
                  line("3F8", "4"),
                  {"the program writes to a UART at 3F8h, but no card is wired there; no card "
                   "is wired at all",
                   "the program unmasks IRQ 4, but no card is jumpered to it; no card is wired "
                   "at all"}},
        hint_case{"no_card_at_the_address_but_one_on_its_irq",
                  {{0x3F8, 4}, {0x2E8, 3}},
                  line("2F8", "3"),
                  {"the program writes to a UART at 2F8h, but no card is wired there; the cards "
                   "are at 3F8h on IRQ 4, 2E8h on IRQ 3"}},
        hint_case{"the_card_on_another_irq",
                  {{0x3F8, 4}},
                  line("3F8", "5"),
                  {"the program unmasks IRQ 5, but the card it programs, at 3F8h, is jumpered "
                   "to IRQ 4: its interrupts will not reach the program"}},
        hint_case{"the_irq_of_another_card",
                  {{0x3F8, 4}, {0x2F8, 3}},
                  line("3F8", "3"),
                  {"the program unmasks IRQ 3, but the card it programs, at 3F8h, is jumpered "
                   "to IRQ 4: its interrupts will not reach the program"}},
        hint_case{"on_the_slave",
                  {{0x2A0, 5}},
                  line("2A0", "11"),
                  {"the program unmasks IRQ 11, but the card it programs, at 2A0h, is jumpered "
                   "to IRQ 5: its interrupts will not reach the program"}}),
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
