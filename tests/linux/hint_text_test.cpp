// The virtual PC's hints as linea words them on standard error: each kind of record, with
// one card, several and none, in the words a user reads.
#include <gtest/gtest.h>

#include "platform/host/hint_text.h"

using vpc::hint;

namespace {

struct text_case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores only.
    const char* name;
    // In order: the kind, the port address, the IRQ the program unmasks, the IRQ the card is
    // jumpered to, and the wired cards as address and IRQ. What a kind does not use is 0 for the
    // address and -1 for an IRQ.
    hint record;
    const char* text;
};

class hint_text : public ::testing::TestWithParam<text_case> {};

TEST_P(hint_text, words_the_record) {
    // The whole text is compared, so a changed space or comma fails, as would a line end added by
    // hint_text.
    EXPECT_EQ(host::hint_text(GetParam().record), GetParam().text);
}

// The first two kinds end with the card list, in the record's order: none gives "no card is wired
// at all", one "the only card is at", more "the cards are at". other_cards_irq leaves the list
// out, so a second card on IRQ 3 does not show in its text. Addresses are hexadecimal with an h,
// 0x2F8 as 2F8h, and IRQs decimal, as 11 shows.
INSTANTIATE_TEST_SUITE_P(
    cases, hint_text,
    ::testing::Values(
        text_case{"no_card_at_the_address",
                  {hint::no_card, 0x2F8, -1, -1, {{0x3F8, 4}}},
                  "the program writes to a UART at 2F8h, but no card is wired there; the only "
                  "card is at 3F8h on IRQ 4"},
        text_case{"no_card_at_the_address_but_one_on_its_irq",
                  {hint::no_card, 0x2F8, -1, -1, {{0x3F8, 4}, {0x2E8, 3}}},
                  "the program writes to a UART at 2F8h, but no card is wired there; the cards "
                  "are at 3F8h on IRQ 4, 2E8h on IRQ 3"},
        text_case{"no_card_at_all",
                  {hint::no_card, 0x3F8, -1, -1, {}},
                  "the program writes to a UART at 3F8h, but no card is wired there; no card "
                  "is wired at all"},
        text_case{"irq_not_driven",
                  {hint::irq_not_driven, 0, 3, -1, {{0x3F8, 4}}},
                  "the program unmasks IRQ 3, but no card is jumpered to it; the only card is "
                  "at 3F8h on IRQ 4"},
        text_case{"irq_not_driven_no_card_at_all",
                  {hint::irq_not_driven, 0, 4, -1, {}},
                  "the program unmasks IRQ 4, but no card is jumpered to it; no card is wired "
                  "at all"},
        text_case{"the_card_on_another_irq",
                  {hint::other_cards_irq, 0x3F8, 5, 4, {{0x3F8, 4}}},
                  "the program unmasks IRQ 5, but the card it programs, at 3F8h, is jumpered "
                  "to IRQ 4: its interrupts will not reach the program"},
        text_case{"the_irq_of_another_card",
                  {hint::other_cards_irq, 0x3F8, 3, 4, {{0x3F8, 4}, {0x2F8, 3}}},
                  "the program unmasks IRQ 3, but the card it programs, at 3F8h, is jumpered "
                  "to IRQ 4: its interrupts will not reach the program"},
        text_case{"on_the_slave",
                  {hint::other_cards_irq, 0x2A0, 11, 5, {{0x2A0, 5}}},
                  "the program unmasks IRQ 11, but the card it programs, at 2A0h, is jumpered "
                  "to IRQ 5: its interrupts will not reach the program"}),
    [](const ::testing::TestParamInfo<text_case>& i) { return std::string(i.param.name); });

} // namespace
