// Single-step counting for RXTRACE.COM: with the trap flag set the CPU raises INT 1 after
// every instruction; trace_step counts them. trace_far_call runs a far entry (an interrupt
// entry: it ends with IRET) with the trap flag set from its first instruction to its IRET,
// and gives the count.
        .code16
        .text
        .globl  trace_step
trace_step:
        incl    %cs:trace_count
        iret

        // uint32_t trace_interrupt(uint16_t offset [AX], uint16_t segment [DX]): an
        // interrupt as the CPU would make it, interrupts off, with every instruction of
        // the entry counted.
        .globl  trace_interrupt
trace_interrupt:
        pushal
        movw    %ax, target
        movw    %dx, target + 2
        cli
        pushfw                          // the flags the entry's IRET gives back: TF clear
        pushw   %cs
        pushw   $1f
        pushfw
        popw    %ax
        orw     $0x0100, %ax            // TF
        movl    $0, %cs:trace_count
        pushw   %ax
        popfw                           // the trap follows the next instruction: the jump
        ljmpw   *%cs:target
1:      sti
        popal
        movl    %cs:trace_count, %eax // what counts beside the entry: the caller calibrates
        retl

        // uint32_t trace_near(void (*fn)() [AX]): a near call of fn with every instruction
        // counted, from the call to the RET that ends fn.
        .globl  trace_near
trace_near:
        pushal
        movw    %ax, near_target
        pushfw
        popw    %ax
        orw     $0x0100, %ax
        movl    $0, %cs:trace_count
        pushw   %ax
        popfw
        calll   *%cs:near_target        // counted: the call, fn, its RET
        pushfw
        popw    %ax
        andw    $0xFEFF, %ax
        pushw   %ax
        popfw                           // what counts beside fn: the caller calibrates
        popal
        movl    %cs:trace_count, %eax
        retl

        .globl  trace_nothing_near
trace_nothing_near:
        retl

        .globl  trace_nothing_entry
trace_nothing_entry:
        iret

        .data
        .balign 4
        .globl  trace_count
trace_count:
        .long   0
target:
        .word   0, 0
near_target:
        .long   0

        .section .note.GNU-stack, "", @progbits
