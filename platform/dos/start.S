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
        call    read_program_path
        call    split_command_tail
        // dos_main(argc, argv): the compiled code takes its first arguments in EAX and
        // EDX and gives the status back in AL.
        movl    $arguments, %edx
        movzwl  %bx, %eax
        subl    %edx, %eax
        shrl    $2, %eax
        calll   dos_main
        movb    $0x4c, %ah
        int     $0x21

// Entry 0: DOS 3.0 and later put the program's path behind the environment: its strings,
// an empty one, a word count, then the path. Before DOS 3.0 entry 0 stays empty.
read_program_path:
        movb    $0x30, %ah
        int     $0x21
        cmpb    $3, %al
        jb      2f
        pushw   %ds
        movw    0x2c, %ds
        xorw    %si, %si
1:      lodsb                           // the first byte of a string: 0 ends the strings
        testb   %al, %al
        jz      3f
4:      lodsb
        testb   %al, %al
        jnz     4b
        jmp     1b
3:      addw    $2, %si
        movw    $program_path, %di
        movw    $program_path_size - 1, %cx
5:      lodsb
        stosb
        testb   %al, %al
        loopnz  5b
        popw    %ds
2:      ret

// The words of the command tail (PSP 81h, its length at 80h), split at blanks and tabs;
// a double-quoted stretch belongs to one word and the quotes are dropped. Each word is
// copied to tail_words with a 0 behind it and its address put into arguments[1...].
// Leaves BX behind the last entry.
split_command_tail:
        movzbw  0x80, %bx
        cmpb    $126, %bl
        jbe     1f
        movb    $126, %bl
1:      movb    $0x0d, 0x81(%bx)        // the tail ends at its length whatever follows
        movw    $0x81, %si
        movw    $tail_words, %di
        movw    $arguments + 4, %bx
        movw    $program_path, -4(%bx)
next_word:
        lodsb
        cmpb    $' ', %al
        je      next_word
        cmpb    $'\t', %al
        je      next_word
        cmpb    $0x0d, %al
        je      3f
        movw    %di, (%bx)
        addw    $4, %bx
        xorb    %dl, %dl                // DL bit 0: inside quotes
in_word:
        cmpb    $'"', %al
        jne     1f
        xorb    $1, %dl
        jmp     2f
1:      testb   %dl, %dl
        jnz     4f
        cmpb    $' ', %al
        je      5f
        cmpb    $'\t', %al
        je      5f
4:      stosb
2:      lodsb
        cmpb    $0x0d, %al
        jne     in_word
5:      movb    $0, %es:(%di)
        incw    %di
        cmpb    $0x0d, %al
        jne     next_word
3:      ret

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

        .bss
        .set    program_path_size, 128
program_path:
        .skip   program_path_size
tail_words:
        .skip   128
        .balign 4
arguments:                              // char* arguments[], 32-bit pointers, 0 after the last
        .skip   66 * 4
