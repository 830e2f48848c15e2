// Interrupt entries: one stub per handler, each with a frame of its own in isr_frames
// (below; interrupt_entry in platform/dos/interrupts.cpp binds a handler to a stub):
//   +0  own stack pointer (ESP, then SS)   loaded on entry
//   +6  interrupted SS:ESP (ESP, then SS)  saved on entry, reloaded before IRET
//   +12 the handler, a near function of the compiled code (calll/retl)
// The interrupted code may be DOS or the BIOS on a stack of theirs, with SS not ours and
// the high word of ESP not zero: the stub runs the handler on its own stack. The stub never
// enables interrupts: a hardware interrupt enters it with them off and they stay off to
// IRET, but int 1Bh comes from the BIOS keyboard handler, which may have enabled them.
        .code16
        .text

        .macro  isr_stub n
        .globl  isr_stub_\n
isr_stub_\n:
        movw    %ss, %cs:isr_frames + \n * 16 + 10
        movl    %esp, %cs:isr_frames + \n * 16 + 6
        lssl    %cs:isr_frames + \n * 16, %esp
        pushal
        pushw   %ds
        pushw   %es
        cld
        ldsl    %cs:isr_frames + \n * 16, %eax     // DS: the segment of the own stack, ours
        lesl    isr_frames + \n * 16, %eax
        calll   *isr_frames + \n * 16 + 12
        popw    %es
        popw    %ds
        popal
        lssl    %cs:isr_frames + \n * 16 + 6, %esp
        iret
        .endm

        // The program installs two handlers: the receive handler and the break handler.
        isr_stub 0
        isr_stub 1

        .section .rodata
        .globl  isr_entries
isr_entries:
        .word   isr_stub_0, isr_stub_1

        // Every stub has its own stack: the break handler may be entered from the BIOS
        // keyboard handler with interrupts on, and the receive handler may then interrupt it.
        .set    isr_stack_size, 384
        .data
        .balign 4
        .globl  isr_frames
isr_frames:
        .irp    n, 0, 1
        .long   isr_stacks + (\n + 1) * isr_stack_size
        .word   0                       // own SS, set by interrupt_entry
        .long   0
        .word   0
        .long   0                       // the handler
        .endr

        .bss
        .balign 4
isr_stacks:
        .skip   2 * isr_stack_size

        .section .note.GNU-stack, "", @progbits
