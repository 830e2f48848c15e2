// The interrupt vector table.
#include "platform/vpc/vector_table.h"

#include <cstdio>
#include <cstring>

// Keeps a 1 KB image of 256 interrupt vectors and translates between far addresses and what they
// lead to. System addresses are computed from the vector number and can be turned back into it;
// program addresses are computed from a handler's index in a list that only grows, so an entry
// once given out stays valid. set() changes the image alone, while cpu_write() goes through the
// board, spends time between its two words and records the result.
std::ostream& operator<<(std::ostream& os, const far_address& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", a.segment, a.offset);
    return os << text;
}

namespace vpc {

static bool dos_owns(uint8_t n) {
    return n >= 0x20 && n <= 0x2F;
}
static const uint16_t bios_vector_offset = 0xE000;
static const uint16_t dos_vector_offset = 0x0400;
static const uint16_t entry_offset = 0x0100; // the program's handler entries, 16 bytes apart
static const uint16_t entry_size = 0x10;

vector_table::vector_table() {
    entries_.reserve(8); // a program has a few handlers (a fuzz run builds thousands of tables)
    // The table at the DOS prompt is the same for every machine: made once, copied after.
    static const vector_table* at_the_prompt = [] {
        // The nullptr constructor is needed here: the default one would come back into this
        // initialization while it is still running.
        static vector_table first(nullptr);
        for (int n = 0; n < 256; ++n)
            first.set(static_cast<uint8_t>(n), first.system_vector(static_cast<uint8_t>(n)));
        return &first;
    }();
    // Only the vectors are copied; each table starts with no handler entries of its own.
    std::memcpy(memory_, at_the_prompt->memory_, sizeof memory_);
}

far_address vector_table::system_vector(uint8_t n) const {
    if (dos_owns(n)) return {static_cast<uint16_t>(dos_vector_offset + 4 * n), dos_segment};
    return {static_cast<uint16_t>(bios_vector_offset + 4 * n), bios_segment};
}

int vector_table::system_vector_number(far_address a) const {
    uint16_t base = a.segment == bios_segment  ? bios_vector_offset
                    : a.segment == dos_segment ? dos_vector_offset
                                               : 0;
    // A base of 0 marks a segment that holds no system handlers. F000:E06C gives 6Ch / 4 = 1Bh.
    if (!base || a.offset < base || (a.offset - base) % 4 || (a.offset - base) / 4 > 255) return -1;
    uint8_t n = static_cast<uint8_t>((a.offset - base) / 4);
    // The number must map back to the same address: F000:E084 works out to 21h, but DOS owns 21h,
    // so the answer is -1.
    return system_vector(n) == a ? n : -1;
}

interrupt_handler vector_table::handler_at(far_address a) const {
    if (a.segment != program_segment || a.offset < entry_offset) return nullptr;
    uint16_t d = static_cast<uint16_t>(a.offset - entry_offset);
    // An address inside an entry or past the last one has no handler; 1000:0120 gives d = 20h,
    // index 2.
    if (d % entry_size || d / entry_size >= entries_.size()) return nullptr;
    return entries_[d / entry_size];
}

// Low byte first, as the CPU stores words. The address may be at most 1022, the segment word of
// vector FFh.
void vector_table::write_word(uint16_t address, uint16_t value) {
    memory_[address] = static_cast<uint8_t>(value);
    memory_[address + 1] = static_cast<uint8_t>(value >> 8);
}

void vector_table::set(uint8_t n, far_address a) {
    write_word(static_cast<uint16_t>(4 * n), a.offset);
    write_word(static_cast<uint16_t>(4 * n + 2), a.segment);
}

far_address vector_table::entry_for(interrupt_handler handler) {
    size_t i = 0;
    // A handler already listed keeps its first entry, so asking again gives the same address.
    while (i < entries_.size() && entries_[i] != handler)
        ++i;
    if (i == entries_.size()) entries_.push_back(handler);
    return {static_cast<uint16_t>(entry_offset + entry_size * i), program_segment};
}

// ---- the program's calls ----

void vector_table::cpu_write(board& b, uint8_t n, far_address a) {
    b.enter(b.cost().memory);
    write_word(static_cast<uint16_t>(4 * n + 2), a.segment);
    b.step(b.cost().memory);
    write_word(static_cast<uint16_t>(4 * n), a.offset);
    // Recorded once both words are in, so the time is that of the completed vector.
    if (record* r = b.rec()) r->vector_writes.push_back({b.now(), n, a, true});
}

far_address vector_table::entry(board& b, interrupt_handler handler) {
    b.enter(0);
    return entry_for(handler);
}

} // namespace vpc
