// screen_clear through the BIOS video services: the mode stays as it is.
#include "platform/dos/far_memory.h"
#include "platform/pc.h"

// The BIOS data area at 0040:0000.
static const uint16_t bios_data = 0x40;
static const uint16_t bios_columns = 0x4A;     // word: text columns
static const uint16_t bios_active_page = 0x62; // byte
static const uint16_t bios_last_row = 0x84;    // byte: rows - 1 (EGA and later; 0 before)

// Some BIOSes lose BP in int 10h; it is kept around each call.
static inline uint16_t video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "esi", "edi", "memory", "cc");
    return ax;
}

void screen_clear() {
    uint16_t columns = far_peek16(bios_data, bios_columns);
    uint8_t last_row = far_peek8(bios_data, bios_last_row);
    if (last_row == 0) last_row = 24;
    uint16_t page = static_cast<uint16_t>(far_peek8(bios_data, bios_active_page) << 8);
    // The attribute under the cursor is the screen's current text attribute.
    uint16_t attribute = video(0x0800, page, 0, 0) & 0xFF00;
    // Scroll the whole screen up by 0 lines: blank it.
    video(0x0600, attribute, 0, static_cast<uint16_t>((last_row << 8) | ((columns - 1) & 0xFF)));
    video(0x0200, page, 0, 0);
}
