// EXITCODE.COM: writes the 256 byte values 00h..FFh to standard output, then ends with
// the exit status given as a decimal number on its command line. Checks the harness's
// capture of standard output and of the exit status.
#undef i386
#include "tail_number.inc"
        .code16
        .text
        .globl  _start
_start:
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $256, %cx
        movw    $every_byte, %dx
        int     $0x21
        tail_number
        movb    %bl, %al
        movb    $0x4c, %ah
        int     $0x21

every_byte:
        .set    value, 0
        .rept   256
        .byte   value
        .set    value, value + 1
        .endr

        .section .note.GNU-stack, "", @progbits
