/*
 * Judges the program's set-up from its port writes alone. A write in 200h-3FFh either reports an
 * address with no card or makes the card found there the one last programmed. A later unmasking
 * through 21h or A1h is checked against that card first, so the order of the writes decides which
 * hint comes out. Both paths end in one gate that drops a hint whose key was seen before.
 */
#include "platform/vpc/hints.h"

#include <algorithm>

#include "platform/vpc/at_bus.h"

namespace vpc {

void hint_watch::say(unsigned key, hint h, const std::vector<std::unique_ptr<uart>>& cards) {
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return;
    keys_.push_back(key);
    for (const auto& u : cards)
        h.cards.push_back({u->base(), u->irq()});
    said_.push_back(h);
    if (on_hint) on_hint(said_.back());
}

void hint_watch::wrote(uint16_t port, uint8_t master_mask_was, uint8_t master_mask,
                       uint8_t slave_mask_was, uint8_t slave_mask, const at_bus& bus) {
    // A UART's registers: the program's addresses are 200h-3FFh.
    if (port >= 0x200 && port <= 0x3FF) {
        const uart* card = bus.card_at(port);
        if (!card) return no_card(port, bus.cards());
        programmed_ = card;
        return;
    }
    if (port == 0x21 || port == 0xA1)
        unmasked(port, master_mask_was, master_mask, slave_mask_was, slave_mask, bus.cards());
}

// The low three bits go, so a card's eight registers share one key: writes to 2F9h and 2FBh give a
// single hint for 2F8h.
void hint_watch::no_card(uint16_t port, const std::vector<std::unique_ptr<uart>>& cards) {
    uint16_t base = static_cast<uint16_t>(port & ~7u);
    say(base, {hint::no_card, base, -1, -1, {}}, cards);
}

// A line the program unmasks (its bit in a mask register going from 1 to 0).
void hint_watch::unmasked(uint16_t port, uint8_t master_mask_was, uint8_t master_mask,
                          uint8_t slave_mask_was, uint8_t slave_mask,
                          const std::vector<std::unique_ptr<uart>>& cards) {
    int first = -1;
    uint8_t opened = 0;
    if (port == 0x21) first = 0, opened = master_mask_was & ~master_mask;
    if (port == 0xA1) first = 8, opened = slave_mask_was & ~slave_mask;
    for (int bit = 0; first >= 0 && bit < 8; ++bit) {
        int line = first + bit;
        if (!((opened >> bit) & 1) || line == 2) continue; // 2: the cascade
        // Starting at 10000h keeps lines clear of the 16-bit addresses used as keys. Both hints
        // below share the line's key, so the first one said silences the other.
        unsigned key = 0x10000u + static_cast<unsigned>(line);
        if (programmed_ && bus_line(programmed_->irq()) != line) {
            say(key, {hint::other_cards_irq, programmed_->base(), line, programmed_->irq(), {}},
                cards);
            continue;
        }
        bool driven = false;
        for (const auto& u : cards)
            driven = driven || bus_line(u->irq()) == line;
        if (!driven) say(key, {hint::irq_not_driven, 0, line, -1, {}}, cards);
    }
}

} // namespace vpc
