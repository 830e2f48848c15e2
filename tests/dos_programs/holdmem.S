// HOLDMEM.COM: stays resident holding all the memory DOS gave it but the last 48 KB, so
// the next program is given less than 64 KB.
#undef i386
        .code16
        .text
        .globl  _start
_start:
        movw    2, %dx                  // PSP word 2: the first paragraph past our block
        movw    %cs, %ax
        subw    %ax, %dx
        subw    $0x0c00, %dx            // 48 KB stay free behind us
        movw    $0x3100, %ax            // terminate and stay resident, status 0
        int     $0x21

        .section .note.GNU-stack, "", @progbits
