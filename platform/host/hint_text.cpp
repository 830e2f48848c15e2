/*
 * Words a hint as one message without a final newline. hint_text chooses the wording by kind.
 * Where no card matches the program's address or IRQ, it ends with cards_text, which lists the
 * wired cards.
 */
#include "platform/host/hint_text.h"

#include "platform/host/card_name.h"

namespace host {

static std::string jumper(int irq) {
    // A negative irq stands for a card with no IRQ.
    return irq < 0 ? "no IRQ" : "IRQ " + std::to_string(irq);
}

static std::string cards_text(const std::vector<vpc::card_place>& cards) {
    if (cards.empty()) return "no card is wired at all";
    std::string s = cards.size() == 1 ? "the only card is at " : "the cards are at ";
    // Bases 3F8h and 2F8h with irq 4 and -1 give "3F8h on IRQ 4, 2F8h on no IRQ".
    for (size_t i = 0; i < cards.size(); ++i)
        s += (i ? ", " : "") + card_name(cards[i].base) + " on " + jumper(cards[i].irq);
    return s;
}

std::string hint_text(const vpc::hint& h) {
    std::string irq = "IRQ " + std::to_string(h.irq);
    switch (h.kind) {
    case vpc::hint::no_card:
        return "the program writes to a UART at " + card_name(h.base) +
               ", but no card is wired there; " + cards_text(h.cards);
    case vpc::hint::other_cards_irq:
        return "the program unmasks " + irq + ", but the card it programs, at " +
               card_name(h.base) + ", is jumpered to " + jumper(h.card_irq) +
               ": its interrupts will not reach the program";
    case vpc::hint::irq_not_driven:
        return "the program unmasks " + irq + ", but no card is jumpered to it; " +
               cards_text(h.cards);
    }
    // Reached only when kind matches no case above.
    return "";
}

} // namespace host
