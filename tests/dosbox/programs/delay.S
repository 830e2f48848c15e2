// DELAY.COM: waits the number of BIOS timer ticks (55 ms each) given on its command line,
// so a batch file can leave DOSBox running a little after a program ends (serial bytes are
// written to TCP only every txdelay).
#undef i386
        .code16
        .text
        .globl  _start
_start:
        movw    $0x81, %si
        xorw    %bx, %bx
1:      lodsb
        cmpb    $' ', %al
        je      1b
2:      subb    $'0', %al
        cmpb    $9, %al
        ja      3f
        imulw   $10, %bx, %bx
        xorb    %ah, %ah
        addw    %ax, %bx
        lodsb
        jmp     2b
3:      pushw   $0x40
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
