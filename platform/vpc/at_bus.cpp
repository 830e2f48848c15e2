// The AT bus: the interrupt wiring into the two controllers, EOI and INTA.
#include "platform/vpc/at_bus.h"

namespace vpc {

uart& at_bus::add_card(std::unique_ptr<uart> u) {
    cards_.push_back(std::move(u));
    uart& card = *cards_.back();
    if (cards_.size() > few_cards) {
        if (!by_base_) {
            by_base_ = std::make_unique<std::map<uint16_t, uart*>>();
            for (const auto& c : cards_)
                (*by_base_)[c->base()] = c.get();
        }
        (*by_base_)[card.base()] = &card;
    }
    card.list_busy_in(&busy_);
    return card;
}

uart* at_bus::looked_up(uint16_t port) const {
    auto at = by_base_->find(static_cast<uint16_t>(port & ~7u));
    return at == by_base_->end() ? nullptr : at->second;
}

void at_bus::update_lines() {
    unsigned levels = 0;
    if (irq0_) levels |= 1u << 0;
    if (irq1_) levels |= 1u << 1;
    // Cards sharing a line: the IRQ drivers of those with OUT2 set add up (an idle card's
    // OUT2 was never set).
    for (const uart* u : busy_)
        if (u->irq_output()) levels |= 1u << bus_line(u->irq());
    // Only a line that changed can make an edge (and this runs at every bus cycle).
    unsigned changed = levels ^ levels_;
    levels_ = levels;
    for (int i = 0; changed >> i; ++i) {
        if (!((changed >> i) & 1u) || i == 2) continue;
        pic8259& p = i < 8 ? master_ : slave_;
        p.set_input(i & 7, (levels >> i) & 1u);
    }
    master_.set_input(2, slave_.int_output()); // the cascade
}

void at_bus::eoi(int n) {
    pic(n).write(false, 0x20);
    update_lines();
}

uint8_t at_bus::acknowledge() {
    int ir = master_.acknowledge();
    uint8_t vector = static_cast<uint8_t>(master_.vector_base() + ir);
    if (ir == 2) vector = static_cast<uint8_t>(slave_.vector_base() + slave_.acknowledge());
    update_lines();
    return vector;
}

} // namespace vpc
