// The boot sector of the floppy LINEA.IMG, which holds LINEA.COM and no DOS: started by
// the BIOS (at 0000:7C00h, in real mode) it says so, waits for a key and restarts the PC,
// so that a PC left to boot from it does not loop back to the floppy by itself.
//
// release.py puts this code into the boot sector mformat made, over its jump and its code
// only: the OEM name and the BIOS parameter block (0003h-003Dh) stay as mformat wrote them.
    .code16
    .text
    .globl boot
boot:
    // A short jump over the parameter block, then a NOP, as a FAT disk's sector 0 starts.
    .byte 0xEB, start - boot - 2
    nop
    . = boot + 0x3E
start:
    // Some BIOSes jump to 07C0:0000, others to 0000:7C00: the data is read through DS = 0
    // and every jump here is relative. A stack just below this sector.
    cli
    xor %ax, %ax
    mov %ax, %ds
    mov %ax, %ss
    mov $0x7C00, %sp
    sti
    cld
    mov $message, %si
say:
    lodsb
    test %al, %al
    jz wait_key
    mov $0x0E, %ah               // INT 10h 0Eh: teletype output on page 0
    mov $0x0007, %bx
    int $0x10
    jmp say
wait_key:
    xor %ah, %ah                 // INT 16h 00h: wait for a key
    int $0x16
    // Restart as Ctrl-Alt-Del does: the BIOS's warm-boot flag at 0040:0072h (no memory
    // test), the 8042 keyboard controller's pulse of the CPU's reset line, and, where
    // there is no 8042, the processor's own reset vector.
    movw $0x1234, 0x472
    mov $0xFE, %al
    out %al, $0x64
    ljmp $0xFFFF, $0x0000
message:
    .asciz "\r\nThis LINEA floppy is not a system disk.\r\nRemove it and press any key to restart.\r\n"
    . = boot + 510
    .byte 0x55, 0xAA             // the BIOS boots a sector that ends in 55h AAh
