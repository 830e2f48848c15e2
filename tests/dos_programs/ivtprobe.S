// IVTPROBE.COM: prints what a serial program may change in the machine and must give
// back: the interrupt vectors 08h-0Fh (IRQ 0-7), 1Bh (Ctrl-Break), 23h (Ctrl-C), 24h
// (critical error) and 70h-77h (IRQ 8-15) as read from the table at 0000:0000, then the
// mask registers of both 8259As, one line each:
//     08 F000:FEA5        (vector, segment:offset)
//     21 B8               (port, mask)
#undef i386
        .code16
        .text
        .globl  _start
_start:
        xorw    %ax, %ax
        movw    %ax, %es
        movw    $vectors, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        movb    %al, %bl
        call    hex_byte
        movb    $' ', %dl
        call    put_char
        xorb    %bh, %bh
        shlw    $2, %bx
        movw    %es:2(%bx), %ax         // segment
        call    hex_word
        movb    $':', %dl
        call    put_char
        movw    %es:(%bx), %ax          // offset
        call    hex_word
        call    line_end
        jmp     1b
2:      movb    $0x21, %al
        call    hex_byte
        movb    $' ', %dl
        call    put_char
        inb     $0x21, %al
        call    hex_byte
        call    line_end
        movb    $0xa1, %al
        call    hex_byte
        movb    $' ', %dl
        call    put_char
        inb     $0xa1, %al
        call    hex_byte
        call    line_end
        movw    $0x4c00, %ax
        int     $0x21

hex_word:                               // AX as four hex digits
        pushw   %ax
        movb    %ah, %al
        call    hex_byte
        popw    %ax
#include "hex_out.inc"

line_end:
        movb    $13, %dl
        call    put_char
        movb    $10, %dl
        jmp     put_char

vectors:
        .byte   0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x1b, 0x23, 0x24
        .byte   0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0

        .section .note.GNU-stack, "", @progbits
