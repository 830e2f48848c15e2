// DOS's critical-error handler (int 24h) while the port is open. DOS calls it with the
// error's flags in AH (bit 3: Fail allowed, bit 4: Retry, bit 5: Ignore) and takes the
// answer from AL (0 Ignore, 1 Retry, 2 Abort, 3 Fail). The stub first calls the handler
// that was there before (DOS's own prompt, which asks the user), on DOS's stack and with
// DOS's registers, then hands the flags and that answer to the program's decision, on a
// stack of its own, and gives DOS what the decision says. Every register but AL goes back
// as the chained handler left it; interrupts stay as DOS had them.
// A prompt may look past its return frame for the failing call's registers, which DOS
// pushes just above it: so the stub takes DOS's return frame off the stack while the
// chained handler runs, and that handler's frame stands exactly where DOS's stood.
// critical_error_entry (platform/dos/critical_error.cpp) sets the handler and decision.
        .code16
        .text
critical_error_stub:
        movb    %ah, %cs:critical_flags
        popl    %cs:critical_return             // DOS's IP and CS
        popw    %cs:critical_return + 4         // and its flags
        pushfw
        lcallw  *%cs:critical_chain
        movb    %al, %cs:critical_answer
        pushw   %cs:critical_return + 4         // DOS's frame back, for the IRET
        pushl   %cs:critical_return
        movw    %ss, %cs:critical_frame + 10
        movl    %esp, %cs:critical_frame + 6
        lssl    %cs:critical_frame, %esp
        pushal
        pushw   %ds
        pushw   %es
        cld
        ldsl    %cs:critical_frame, %eax        // DS: the segment of the own stack, ours
        lesl    critical_frame, %eax
        movzbl  critical_answer, %edx
        movzbl  critical_flags, %eax
        calll   *critical_decide
        movb    %al, critical_answer
        popw    %es
        popw    %ds
        popal
        lssl    %cs:critical_frame + 6, %esp
        movb    %cs:critical_answer, %al
        iret

        .section .rodata
        .globl  critical_error_stub_offset
critical_error_stub_offset:
        .word   critical_error_stub

        .set    critical_stack_size, 256
        .data
        .balign 4
        .globl  critical_chain, critical_decide, critical_frame
critical_chain:                         // offset, segment
        .word   0, 0
critical_decide:                        // the decision, a near function of the compiled code
        .long   0
critical_frame:                         // as the frames of interrupt_stubs.S
        .long   critical_stack + critical_stack_size
        .word   0                       // own SS, set by critical_error_entry
        .long   0
        .word   0
critical_return:                        // DOS's return frame: IP, CS, flags
        .word   0, 0, 0
critical_flags:
        .byte   0
critical_answer:
        .byte   0

        .bss
        .balign 4
critical_stack:
        .skip   critical_stack_size

        .section .note.GNU-stack, "", @progbits
