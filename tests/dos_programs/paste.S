// PASTE.COM N: stays resident on int 21h and keeps a key waiting for as long as a paste
// lasts: each time a program reads a key with function 07h, the next one ('a' to 'z' and
// round again) goes into the BIOS keyboard buffer (int 16h function 05h), N in all (up to
// 65,535; without N, or 0, for ever).
// DOSBox types no faster than its window's keys; this types as fast as a program takes
// keys, the line's rate for a terminal that sends each key as it reads it.
#undef i386
#include "resident.inc"
#include "tail_number.inc"
        .code16
        .text
        .globl  _start
_start:
        jmp     install

dos:
        .word   0, 0
left:
        .word   0
endless:
        .byte   0
next:
        .byte   'b'

handler:
        cmpb    $0x07, %ah
        je      1f
        ljmpw   *%cs:dos
1:      pushf
        lcallw  *%cs:dos                // the key is read; AL holds it
        cmpb    $0, %cs:endless
        jne     4f
        cmpw    $0, %cs:left
        je      2f
        decw    %cs:left
4:      pushw   %ax
        pushw   %cx
        movb    %cs:next, %cl
        movb    $0x1e, %ch              // a scan code; the program looks at the byte only
        movb    $0x05, %ah
        int     $0x16
        incb    %cs:next
        cmpb    $'z' + 1, %cs:next
        jne     3f
        movb    $'a', %cs:next
3:      popw    %cx
        popw    %ax
2:      iret

install:
        tail_number
        movw    %bx, left
        decw    left                    // the first key goes in now
        cmpw    $0, %bx
        jne     5f
        movb    $1, endless
5:      hook_vector 0x21, dos, handler
        // the first key: 'a'
        movw    $0x1e61, %cx
        movb    $0x05, %ah
        int     $0x16
        stay_resident install           // the PSP and the handler

        .section .note.GNU-stack, "", @progbits
