/* A small test program for DOS: one .COM image at offset 100h. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : { *(.text) *(.rodata) *(.data) *(.bss) }
    /DISCARD/ : { *(.note .note.*) }
}
