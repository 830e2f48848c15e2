// What the machine sees that no real PC could tell: a real PC shows nothing (an empty
// address reads FFh, an interrupt on a line nobody drives never comes), but the model sees
// every write the program makes. The hint watch observes the writes on the bus and reports
// each set-up that cannot work once, as an event; it words nothing (the Linux host does,
// platform/host/hint_text.h), and the program's own output is untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vpc/uart.h"

namespace vpc {

// A card as the hints name it: its address and its IRQ jumper (-1: none).
struct card_place {
    uint16_t base;
    int irq;
    bool operator==(const card_place& o) const { return base == o.base && irq == o.irq; }
};

struct hint {
    enum kind_t {
        no_card,        // a write to a UART address (`base`) where no card is wired
        irq_not_driven, // `irq` unmasked, and no card is jumpered to it
        other_cards_irq // `irq` unmasked, but the card programmed (`base`) is on `card_irq`
    } kind;
    uint16_t base;
    int irq;
    int card_irq;
    std::vector<card_place> cards; // every card wired, in the order they were added
    bool operator==(const hint& o) const {
        return kind == o.kind && base == o.base && irq == o.irq && card_irq == o.card_irq &&
               cards == o.cards;
    }
};

class at_bus;

class hint_watch {
  public:
    // Each hint, once, as it is seen.
    std::function<void(const hint&)> on_hint;
    const std::vector<hint>& said() const { return said_; }

    // A write the bus carried, with the two mask registers as they were before it.
    void wrote(uint16_t port, uint8_t master_mask_was, uint8_t master_mask, uint8_t slave_mask_was,
               uint8_t slave_mask, const at_bus& bus);

  private:
    LINEA_OUT_OF_LINE void no_card(uint16_t port, const std::vector<std::unique_ptr<uart>>& cards);
    LINEA_OUT_OF_LINE void unmasked(uint16_t port, uint8_t master_mask_was, uint8_t master_mask,
                                    uint8_t slave_mask_was, uint8_t slave_mask,
                                    const std::vector<std::unique_ptr<uart>>& cards);
    void say(unsigned key, hint h, const std::vector<std::unique_ptr<uart>>& cards);

    const uart* programmed_ = nullptr; // the card the program last wrote to
    std::vector<unsigned> keys_;       // what was said: an address, or 10000h + a line
    std::vector<hint> said_;
};

} // namespace vpc
