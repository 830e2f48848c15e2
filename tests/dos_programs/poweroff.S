// POWEROFF.COM: ends the virtual machine through QEMU's isa-debug-exit device at port 501h
// (QEMU then exits with status 1), so a batch file says when the run is over.
        .code16
        .text
        .globl  _start
_start:
        movw    $0x501, %dx
        xorb    %al, %al
        outb    %al, %dx
1:      hlt
        jmp     1b

        .section .note.GNU-stack, "", @progbits
