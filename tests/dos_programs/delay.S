// DELAY.COM: waits the number of BIOS timer ticks (55 ms each) given on its command line,
// so a batch file can leave DOSBox running a little after a program ends (serial bytes are
// written to TCP only every txdelay).
#undef i386
#include "tail_number.inc"
        .code16
        .text
        .globl  _start
_start:
        tail_number
        pushw   $0x40
        popw    %es
        sti
4:      testw   %bx, %bx
        jz      6f
        movw    %es:0x6c, %ax           // the tick count, low word
5:      cmpw    %es:0x6c, %ax
        je      5b
        decw    %bx
        jmp     4b
6:      movw    $0x4c00, %ax
        int     $0x21

        .section .note.GNU-stack, "", @progbits
