/* LINEA.COM: one 64 KB segment, the image loaded at offset 100h behind the PSP. Code,
   data, the receive ring (in .bss) and the stack share it; the stack grows down from the
   top, and stack_reserve bytes must stay free for it above the last static byte. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

dos_psp = 0;
stack_top = 0xFFFC;
stack_reserve = 0x800;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        __constructors_start = .;
        *(.init_array .init_array.* .ctors .ctors.*)
        __constructors_end = .;
    }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    }
}

ASSERT(__constructors_end == __constructors_start,
       "LINEA.COM has static constructors, which nothing runs")
ASSERT(__bss_end + stack_reserve <= stack_top,
       "LINEA.COM does not fit its segment: image, data and stack reserve pass 64 KB")
