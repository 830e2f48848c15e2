// Start-up of LINEA.COM. DOS loads the image at CS:0100h with CS = DS = ES = SS = the PSP.
// The processor check runs first and uses only 8086 instructions; everything after it may
// use the 386's.
#undef i386 // the preprocessor would turn the .arch name into 1
        .code16
        .arch   i8086
        .section .text.start, "ax"
        .globl  _start
_start:
        // FLAGS bits 12-15 cannot be cleared on an 8086/8088; on a 286 in real mode
        // bits 12-14 (IOPL, NT) cannot be set.
        pushf
        pop     %ax
        mov     %ax, %cx
        and     $0x0fff, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xf000, %ax
        cmp     $0xf000, %ax
        je      no_386
        mov     %cx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %cx
        popf
        test    $0x7000, %ax
        jz      no_386

        // The whole 64 KB segment is ours only if DOS gave at least 1000h paragraphs:
        // PSP word 2 is the first paragraph past the memory given to the program.
        mov     2, %ax
        mov     %cs, %dx
        sub     %dx, %ax
        cmp     $0x1000, %ax
        jb      no_memory

        .arch   i386
        // The stack at the top of the segment, the high word of ESP clear: the compiled
        // code addresses its stack frame through ESP and EBP.
        movl    $stack_top, %esp
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   dos_start
        movb    $0x4c, %ah
        int     $0x21

        .arch   i8086
no_386:
        mov     $message_no_386, %dx
        jmp     refuse
no_memory:
        mov     $message_no_memory, %dx
refuse:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4c01, %ax
        int     $0x21

message_no_386:
        .ascii  "linea needs a 386 or later\r\n$"
message_no_memory:
        .ascii  "Not enough memory\r\n$"

        .section .note.GNU-stack, "", @progbits
