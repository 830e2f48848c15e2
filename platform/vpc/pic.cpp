#include "platform/vpc/pic.h"

namespace vpc {

void pic8259::set_input(int ir, bool level) {
    uint8_t bit = static_cast<uint8_t>(1u << ir);
    if (level && !(lines_ & bit)) irr_ |= bit;
    if (!level) irr_ &= static_cast<uint8_t>(~bit);
    lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
}

int pic8259::highest_in_service() const {
    for (int i = 0; i < 8; ++i)
        if (isr_ & (1u << i)) return i;
    return 8;
}

int pic8259::pending() const {
    uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
    if (!requests) return -1; // the common case, asked at every bus cycle
    int limit = highest_in_service();
    for (int i = 0; i < limit; ++i)
        if (requests & (1u << i)) return i;
    return -1;
}

int pic8259::acknowledge() {
    int ir = pending();
    if (ir < 0) return 7;
    uint8_t bit = static_cast<uint8_t>(1u << ir);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
    return ir;
}

uint8_t pic8259::read(bool a0) const {
    if (a0) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void pic8259::write(bool a0, uint8_t value) {
    if (!a0) {
        if (value & 0x10) {
            // ICW1 starts initialisation: mask and in-service cleared, IRR readable.
            // Level-triggered mode (bit 3) is not modelled; a PC runs edge-triggered.
            imr_ = 0;
            isr_ = 0;
            read_isr_ = false;
            single_ = (value & 0x02) != 0;
            needs_icw4_ = (value & 0x01) != 0;
            init_step_ = 2;
        } else if (value & 0x08) {
            // OCW3: read register select (poll and special mask mode are not modelled).
            if (value & 0x02) read_isr_ = (value & 0x01) != 0;
        } else {
            // OCW2. Rotation and priority setting are not modelled (a PC keeps the fixed
            // priorities); the EOI of the rotating commands still ends the level.
            uint8_t command = value >> 5;
            if (command == 1 || command == 5) { // non-specific EOI: the highest level ends
                int ir = highest_in_service();
                if (ir < 8) isr_ &= static_cast<uint8_t>(~(1u << ir));
            } else if (command == 3 || command == 7) { // specific EOI
                isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
            }
        }
        return;
    }
    switch (init_step_) {
    case 2:
        base_ = value & 0xF8;
        init_step_ = single_ ? (needs_icw4_ ? 4 : 0) : 3;
        return;
    case 3:
        init_step_ = needs_icw4_ ? 4 : 0;
        return;
    case 4:
        init_step_ = 0;
        return;
    default:
        imr_ = value; // OCW1
        return;
    }
}

} // namespace vpc
