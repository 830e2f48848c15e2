// PASTE.COM: stays resident on int 21h and keeps a key waiting for as long as a paste
// lasts: each time a program reads a key with function 07h, the next one ('a' to 'z' and
// round again) goes into the BIOS keyboard buffer (int 16h function 05h), 60,000 in all.
// DOSBox types no faster than its window's keys; this types as fast as a program takes
// keys, the line's rate for a terminal that sends each key as it reads it.
#undef i386
        .code16
        .text
        .globl  _start
_start:
        jmp     install

dos:
        .word   0, 0
left:
        .word   60000 - 1
next:
        .byte   'b'

handler:
        cmpb    $0x07, %ah
        je      1f
        ljmpw   *%cs:dos
1:      pushf
        lcallw  *%cs:dos                // the key is read; AL holds it
        cmpw    $0, %cs:left
        je      2f
        decw    %cs:left
        pushw   %ax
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
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, dos
        movw    %es, dos + 2
        movw    $0x2521, %ax
        movw    $handler, %dx
        int     $0x21
        // the first key: 'a'
        movw    $0x1e61, %cx
        movb    $0x05, %ah
        int     $0x16
        movw    $install + 15, %dx      // keep the PSP and the handler, in paragraphs
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

        .section .note.GNU-stack, "", @progbits
