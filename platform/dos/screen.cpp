// screen_clear through the BIOS video services, for whatever text mode is set: the mode
// stays as it is.
#include "platform/pc.h"

// The BIOS data area (segment 40h) tells the mode's shape: the columns (word at 4Ah), the
// last row (byte at 84h, EGA and later; 0 before, when there are 25 rows) and the active
// page (byte at 62h). The blank takes the attribute found under the cursor (int 10h
// AH=08h); AH=06h with AL=0 blanks the whole window, AH=02h puts the cursor at 0,0.
// Some BIOSes lose BP in int 10h; it is kept around the calls.
void screen_clear() {
    asm volatile("pushw %%es\n\t"
                 "pushl %%ebp\n\t"
                 "movw $0x40, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "movb %%es:0x62, %%bh\n\t"
                 "movb $0x08, %%ah\n\t"
                 "int $0x10\n\t"
                 "movb %%ah, %%bh\n\t"
                 "movb %%es:0x84, %%dh\n\t"
                 "testb %%dh, %%dh\n\t"
                 "jnz 1f\n\t"
                 "movb $24, %%dh\n"
                 "1:\n\t"
                 "movb %%es:0x4a, %%dl\n\t"
                 "decb %%dl\n\t"
                 "xorw %%cx, %%cx\n\t"
                 "movw $0x0600, %%ax\n\t"
                 "int $0x10\n\t"
                 "movb %%es:0x62, %%bh\n\t"
                 "xorw %%dx, %%dx\n\t"
                 "movb $0x02, %%ah\n\t"
                 "int $0x10\n\t"
                 "popl %%ebp\n\t"
                 "popw %%es"
                 :
                 :
                 : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}
