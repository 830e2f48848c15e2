// SCRDUMP.COM: writes what SCRCAP.COM copied to SCREEN.TXT, and the count of bytes written
// while a key waited to KEYWAIT.TXT (four bytes, least significant first).
#undef i386
        .code16
        .text
        .globl  _start
_start:
        movb    $0xCA, %ah
        int     $0x21
        movw    %ax, left
        movw    %dx, left + 2
        movw    %bx, count
        movw    %cx, count + 2
        movw    %es, segment
        pushw   %cs
        popw    %es
        movw    $screen_name, %dx
        call    create
        movw    %ax, %bx
next:   // Up to 32 KB a write, the segment moved on by as much.
        movw    left, %cx
        cmpw    $0, left + 2
        jne     1f
        cmpw    $0x8000, %cx
        jbe     2f
1:      movw    $0x8000, %cx
2:      jcxz    done
        pushw   %ds
        movw    segment, %ax
        movw    %ax, %ds
        xorw    %dx, %dx
        movb    $0x40, %ah
        int     $0x21
        popw    %ds
        subw    %cx, left
        sbbw    $0, left + 2
        addw    $0x800, segment
        jmp     next
done:   movb    $0x3e, %ah
        int     $0x21
        movw    $key_name, %dx
        call    create
        movw    %ax, %bx
        movw    $4, %cx
        movw    $count, %dx
        movb    $0x40, %ah
        int     $0x21
        movb    $0x3e, %ah
        int     $0x21
        movw    $0x4c00, %ax
        int     $0x21

create:
        movb    $0x3c, %ah
        xorw    %cx, %cx
        int     $0x21
        ret

screen_name:
        .asciz  "SCREEN.TXT"
key_name:
        .asciz  "KEYWAIT.TXT"
left:
        .long   0
count:
        .long   0
segment:
        .word   0

        .section .note.GNU-stack, "", @progbits
