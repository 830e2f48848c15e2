// What the machine tells the person at the keyboard about a set-up that cannot work: a
// real PC shows nothing (an empty address reads FFh, an interrupt on a line nobody drives
// never comes), but the model sees every write the program makes.
#include <algorithm>
#include <cstdio>

#include "platform/vpc/at_bus.h"
#include "platform/vpc/machine.h"

namespace vpc {

static std::string jumper(int irq) {
    return irq < 0 ? "no IRQ" : "IRQ " + std::to_string(irq);
}

static std::string hex_address(uint16_t base) {
    char text[8];
    std::snprintf(text, sizeof text, "%Xh", base);
    return text;
}

std::string machine::cards_text() const {
    if (uarts_.empty()) return "no card is wired at all";
    std::string s = uarts_.size() == 1 ? "the only card is at " : "the cards are at ";
    for (size_t i = 0; i < uarts_.size(); ++i) {
        const uart& u = *uarts_[i];
        s += (i ? ", " : "") + hex_address(u.base()) + " on " + jumper(u.irq());
    }
    return s;
}

void machine::hint(const std::string& key, const std::string& text) {
    if (std::find(hinted_.begin(), hinted_.end(), key) != hinted_.end()) return;
    hinted_.push_back(key);
    hints_.push_back(text);
    if (on_hint) on_hint(text);
}

void machine::look_at_write(uint16_t port, uint8_t master_mask_was, uint8_t slave_mask_was) {
    // A UART's registers: the program's addresses are 200h-3FFh.
    if (port >= 0x200 && port <= 0x3FF) {
        for (const auto& u : uarts_)
            if (u->decodes(port)) {
                programmed_ = u.get();
                return;
            }
        uint16_t base = static_cast<uint16_t>(port & ~7u);
        hint("no card " + hex_address(base), "the program writes to a UART at " +
                                                 hex_address(base) +
                                                 ", but no card is wired there; " + cards_text());
        return;
    }
    // A line the program unmasks (its bit in a mask register going from 1 to 0).
    int first = -1;
    uint8_t opened = 0;
    if (port == 0x21) first = 0, opened = master_mask_was & ~master_.imr();
    if (port == 0xA1) first = 8, opened = slave_mask_was & ~slave_.imr();
    for (int bit = 0; first >= 0 && bit < 8; ++bit) {
        int line = first + bit;
        if (!((opened >> bit) & 1) || line == 2) continue; // 2: the cascade
        std::string irq = "IRQ " + std::to_string(line);
        if (programmed_ && bus_line(programmed_->irq()) != line) {
            hint("unmasked " + irq,
                 "the program unmasks " + irq + ", but the card it programs, at " +
                     hex_address(programmed_->base()) + ", is jumpered to " +
                     jumper(programmed_->irq()) + ": its interrupts will not reach the program");
            continue;
        }
        bool driven = false;
        for (const auto& u : uarts_)
            driven = driven || bus_line(u->irq()) == line;
        if (!driven)
            hint("unmasked " + irq,
                 "the program unmasks " + irq + ", but no card is jumpered to it; " + cards_text());
    }
}

} // namespace vpc
