// BREAKKEY.COM: stays resident on int 09h and, after the BIOS keyboard handler has taken
// the key, issues INT 1Bh when F11 is pressed and INT 23h when F12 is pressed. DOSBox
// raises neither for Ctrl-Break or Ctrl-C typed into its window; this lets a test reach a
// program's break handlers with a key. F10 issues INT 0Bh, IRQ 3's vector, as an
// interrupt on that line would (a spurious one when no UART is there). F9 is Ctrl-Break as
// SeaBIOS gives it: the keyboard buffer left holding one 0000h word, bit 7 of the break
// flag at 0040:0071 set, then INT 1Bh.
#undef i386
#include "resident.inc"
        .code16
        .text
        .globl  _start
_start:
        jmp     install

bios_keyboard:
        .word   0, 0
scan_code:
        .byte   0

keyboard:
        pushw   %ax
        inb     $0x60, %al
        movb    %al, %cs:scan_code
        popw    %ax
        pushf
        lcallw  *%cs:bios_keyboard       // the BIOS reads the key and acknowledges the 8259A
        pushw   %ax
        movb    %cs:scan_code, %al
        cmpb    $0x57, %al              // F11 pressed
        jne     1f
        int     $0x1b
        jmp     2f
1:      cmpb    $0x58, %al              // F12 pressed
        jne     3f
        int     $0x23
        jmp     2f
3:      cmpb    $0x44, %al              // F10 pressed
        jne     4f
        int     $0x0b
        jmp     2f
4:      cmpb    $0x43, %al              // F9 pressed: Ctrl-Break as SeaBIOS gives it
        jne     2f
        pushw   %es
        pushw   %bx
        pushw   $0x40
        popw    %es
        movw    %es:0x80, %bx           // the buffer emptied but for a 0000h word
        movw    %bx, %es:0x1a
        movw    $0, %es:(%bx)
        addw    $2, %bx
        movw    %bx, %es:0x1c
        orb     $0x80, %es:0x71         // the BIOS break flag
        popw    %bx
        popw    %es
        int     $0x1b
2:      popw    %ax
        iret

install:
        hook_vector 0x09, bios_keyboard, keyboard
        stay_resident install           // the PSP and the handler

        .section .note.GNU-stack, "", @progbits
