// CRITERR.COM: stands in for DOS's critical errors and for the prompt that answers them,
// which DOSBox has neither of (its drives never fail). Resident, it makes chosen calls of
// int 21h (open 3Dh, or read 3Fh from a file) fail as a drive that does not answer: it
// raises int 24h through the vector as DOS does, with the flags in AH, the drive (C:) in AL,
// "drive not ready" in DI and a device header in BP:SI, and then acts on the answer as DOS
// does. Its own int 24h handler is the prompt: it prints "<24:XX>" (XX the flags it was
// given) on standard output and answers as the command tail says.
//
//     CRITERR aocts    a  the answer: A(bort), R(etry), F(ail), I(gnore); or E: a plain
//                         error (a bad sector DOS reports without asking: the call fails)
//                      o  the call that fails: O (open) or R (read)
//                      c  what DOS allows, a digit: 1 Fail, 2 Retry, 4 Ignore, added up
//                      t  how many times the drive fails before it answers, 9 for ever
//                      s  how many of those calls go through before the first failure
//     CRITERR P        calls the int 24h handler in force (DOSBox's own) with AH 38h, 08h
//                      and 00h, prints "AH=xx AL=yy" for each, and ends (not resident)
#undef i386
#include "resident.inc"
        .code16
        .text
        .globl  _start
_start:
        jmp     install

old21:  .word   0, 0
answer: .byte   0
function: .byte 0
flags:  .byte   0
faults_left: .byte 0
skip_left: .byte 0
device_header:                          // a block device's header, attribute word clear
        .word   0xffff, 0xffff, 0, 0, 0

// DOS's rules for an answer that is not allowed, on AL with the flags in flags: Ignore
// and Retry become Fail, Fail becomes Abort.
dos_rules:
        cmpb    $0, %al
        jne     1f
        testb   $0x20, %cs:flags
        jnz     3f
        movb    $3, %al
1:      cmpb    $1, %al
        jne     2f
        testb   $0x10, %cs:flags
        jnz     3f
        movb    $3, %al
2:      cmpb    $3, %al
        jne     3f
        testb   $0x08, %cs:flags
        jnz     3f
        movb    $2, %al
3:      ret

hook21:
        cmpb    %cs:function, %ah
        jne     chain21
        cmpb    $0x3f, %ah
        jne     1f
        cmpw    $5, %bx                 // a file, not one of the standard devices
        jb      chain21
1:      cmpb    $0, %cs:skip_left
        je      2f
        decb    %cs:skip_left
        jmp     chain21
2:      cmpb    $0, %cs:faults_left
        je      chain21
        cmpb    $9, %cs:faults_left
        je      fault
        decb    %cs:faults_left
fault:
        cmpb    $4, %cs:answer
        jne     1f
        pushw   %ax
        jmp     fail
1:      pushw   %ax
        pushw   %bp
        pushw   %si
        pushw   %di
        movb    %cs:flags, %ah
        movb    $2, %al
        movw    $2, %di
        movw    %cs, %bp
        movw    $device_header, %si
        int     $0x24
        call    dos_rules
        popw    %di
        popw    %si
        popw    %bp
        cmpb    $1, %al
        je      retry
        cmpb    $0, %al
        je      ignore
        cmpb    $3, %al
        je      fail
        popw    %ax                     // Abort: the program ends as with function 4Ch
        movw    $0x4c00, %ax
        int     $0x21
retry:  popw    %ax
        jmp     hook21
ignore: popw    %ax
        jmp     chain21
fail:   popw    %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              // the caller's carry flag: the call failed
        popw    %bp
        movw    $0x53, %ax              // "fail on INT 24h"
        iret
chain21:
        ljmp    *%cs:old21

// The prompt: says it was asked, answers as told. It also looks where a prompt finds the
// failing call's registers, just above its own return frame: the AX pushed before int 24h
// must hold the function that failed there, or a handler in between has moved the frame,
// and the prompt says so with a '?' ("<24:XX?>").
prompt:
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movb    15(%bp), %al            // BP, IP, CS, FLAGS, then DI SI BP AX: AX's high byte
        cmpb    %cs:function, %al
        popw    %ax
        popw    %bp
        pushw   %ax
        pushw   %dx
        pushfw                          // ZF: the frame is where DOS leaves it
        movb    $'<', %dl
        call    put_char
        movb    $'2', %dl
        call    put_char
        movb    $'4', %dl
        call    put_char
        movb    $':', %dl
        call    put_char
        movb    %ah, %al
        call    hex_byte
        popfw
        jz      1f
        movb    $'?', %dl
        call    put_char
1:      movb    $'>', %dl
        call    put_char
        popw    %dx
        popw    %ax
        movb    %cs:answer, %al
        iret

#include "hex_out.inc"

resident_end:

// ---- not kept ----
answers:
        .ascii  "IRAFE"

install:
        movw    $0x81, %si
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'P', %al
        je      probe
        movw    $answers, %di           // the answer's number is its place in "IRAFE"
        movw    $5, %cx
        movb    %al, %bl
2:      cmpb    (%di), %bl
        je      3f
        incw    %di
        loop    2b
        jmp     usage
3:      subw    $answers, %di
        movw    %di, %ax
        movb    %al, answer
        lodsb
        movb    $0x3d, function
        cmpb    $'O', %al
        je      4f
        movb    $0x3f, function
        cmpb    $'R', %al
        jne     usage
4:      lodsb
        subb    $'0', %al
        shlb    $3, %al
        andb    $0x38, %al
        orb     $0x06, %al              // the data area, a read
        cmpb    $0x3d, function
        jne     5f
        andb    $0xf9, %al
        orb     $0x04, %al              // an open: the directory
5:      movb    %al, flags
        lodsb
        subb    $'0', %al
        movb    %al, faults_left
        lodsb
        subb    $'0', %al
        movb    %al, skip_left

        hook_vector 0x21, old21, hook21
        movw    $0x2524, %ax
        movw    $prompt, %dx
        int     $0x21
        // DOS puts back int 22h-24h from the PSP when a program ends, staying resident
        // too: the prompt goes into the PSP's copy of int 24h as well.
        movw    $prompt, 0x12
        movw    %cs, 0x14
        stay_resident resident_end      // the PSP and the handlers

usage:
        movw    $0x4c02, %ax
        int     $0x21

probe:
        movw    $0x3524, %ax
        int     $0x21                   // ES:BX: the handler in force
        movw    %bx, old21
        movw    %es, old21 + 2
        movw    $probe_flags, %si
6:      lodsb
        cmpb    $0xff, %al
        je      7f
        pushw   %si
        movb    %al, %ah
        movb    %al, flags
        movb    $5, %al                 // a drive number no answer has
        movw    $2, %di
        movw    %cs, %bp
        movw    $device_header, %si
        pushf
        lcallw  *%cs:old21
        movb    %al, answer
        movw    $text_ah, %si
        call    put_text
        movb    flags, %al
        call    hex_byte
        movw    $text_al, %si
        call    put_text
        movb    answer, %al
        call    hex_byte
        movw    $text_end, %si
        call    put_text
        popw    %si
        jmp     6b
7:      movw    $0x4c00, %ax
        int     $0x21

put_text:                               // the 0-ended text at SI
        lodsb
        testb   %al, %al
        jz      8f
        movb    %al, %dl
        call    put_char
        jmp     put_text
8:      ret

probe_flags:
        .byte   0x38, 0x08, 0x00, 0xff
text_ah:
        .asciz  "AH="
text_al:
        .asciz  " AL="
text_end:
        .asciz  "\r\n"

        .section .note.GNU-stack, "", @progbits
