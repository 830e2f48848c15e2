// SCRCAP.COM: stays resident on int 21h and copies every write to standard output (function
// 40h on handle 1) into 384 KB of memory of its own before DOS gets it, so a test can read
// back what went to the screen. It also counts the bytes of the writes that begin while the
// BIOS keyboard buffer holds a key (0040:001Ah head differs from 001Ch tail): bytes shown
// while a key waits. Function CAh gives both to SCRDUMP.COM: DX:AX the bytes copied, ES
// the first segment of the copy, CX:BX the bytes written while a key waited.
#undef i386
        .code16
        .text
        .globl  _start
_start:
        jmp     install

        .set    capture_paragraphs, 24576       // 384 KB

dos_entry:
        .word   0, 0
copied:
        .long   0
with_key:
        .long   0
buffer_segment:
        .word   0

dos:
        cmpb    $0xCA, %ah
        je      report
        cmpb    $0x40, %ah
        jne     chain
        cmpw    $1, %bx
        jne     chain
        pushw   %ax
        pushw   %cx
        pushw   %si
        pushw   %di
        pushw   %es
        pushw   %dx
        // A key waiting in the BIOS buffer?
        pushw   %ds
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x1a, %ax
        cmpw    0x1c, %ax
        popw    %ds
        je      1f
        addw    %cx, %cs:with_key
        adcw    $0, %cs:with_key + 2
1:      // Room left? Past the end nothing more is kept.
        movw    %cs:copied, %ax
        movw    %cs:copied + 2, %dx
        addw    %cx, %ax
        adcw    $0, %dx
        cmpw    $(capture_paragraphs >> 12), %dx  // 384 KB is 60000h
        jae     2f
        // ES:DI = buffer_segment:0 + copied, normalised.
        movw    %cs:copied, %ax
        movw    %cs:copied + 2, %dx
        movw    %ax, %di
        andw    $15, %di
        shrw    $4, %ax
        shlw    $12, %dx
        orw     %dx, %ax
        addw    %cs:buffer_segment, %ax
        movw    %ax, %es
        popw    %si                     // the caller's DX: the bytes, in DS
        pushw   %si
        addw    %cx, %cs:copied
        adcw    $0, %cs:copied + 2
        cld
        rep movsb
2:      popw    %dx
        popw    %es
        popw    %di
        popw    %si
        popw    %cx
        popw    %ax
chain:
        ljmpw   *%cs:dos_entry

report:
        movw    %cs:copied, %ax
        movw    %cs:copied + 2, %dx
        movw    %cs:with_key, %bx
        movw    %cs:with_key + 2, %cx
        movw    %cs:buffer_segment, %es
        iret

install:
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, dos_entry
        movw    %es, dos_entry + 2
        movw    $(install + 15), %dx    // the PSP and the handler, in paragraphs
        shrw    $4, %dx
        movw    %cs, %ax
        addw    %dx, %ax
        movw    %ax, buffer_segment
        movw    $0x2521, %ax
        pushw   %dx
        movw    $dos, %dx
        int     $0x21
        popw    %dx
        addw    $capture_paragraphs, %dx
        movw    $0x3100, %ax
        int     $0x21

        .section .note.GNU-stack, "", @progbits
