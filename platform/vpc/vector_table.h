// The interrupt vector table at 0000:0000 and the addresses its vectors lead to: the
// system's own handlers (the BIOS's at F000h, DOS's at 0118h) and the program's handler
// entries, 16 bytes apart in its segment (interrupt_entry gives each handler one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/pc.h"
#include "platform/vpc/board.h"

inline bool operator==(const far_address& a, const far_address& b) {
    return a.offset == b.offset && a.segment == b.segment;
}
inline bool operator!=(const far_address& a, const far_address& b) {
    return !(a == b);
}
std::ostream& operator<<(std::ostream& os, const far_address& a); // "F000:E06C"

namespace vpc {

const uint16_t bios_segment = 0xF000;
const uint16_t dos_segment = 0x0118;
const uint16_t program_segment = 0x1000; // where DOS loaded the program

class vector_table {
  public:
    vector_table(); // every vector at its system handler, as at the DOS prompt

    far_address get(uint8_t n) const {
        const uint8_t* v = memory_ + 4 * n;
        return {static_cast<uint16_t>(v[0] | v[1] << 8), static_cast<uint16_t>(v[2] | v[3] << 8)};
    }
    // One word of the table's 1 KB: the CPU writes a vector a word at a time.
    void write_word(uint16_t address, uint16_t value);
    void set(uint8_t n, far_address a); // offset word, then segment word

    far_address system_vector(uint8_t n) const; // what BIOS or DOS put there
    // The vector whose system handler sits at a, or -1.
    int system_vector_number(far_address a) const;
    // The program's handler at a, or null; the entry of a handler (a new one the first time).
    interrupt_handler handler_at(far_address a) const;
    far_address entry_for(interrupt_handler handler);

    // ---- the program's calls ----
    // The CPU writes vector n, the segment word first: with interrupts enabled, one can come
    // between the two words and find the vector half written.
    void cpu_write(board& b, uint8_t n, far_address a);
    // The entry the program's handler is called through.
    far_address entry(board& b, interrupt_handler handler);

  private:
    explicit vector_table(std::nullptr_t) {} // empty: the first table is made from it
    uint8_t memory_[1024];
    std::vector<interrupt_handler> entries_;
};

} // namespace vpc
