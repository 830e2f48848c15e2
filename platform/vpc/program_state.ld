/* The program's static data (the .bss of libprogram.a) in a section of its own, so that
   each run can start with it zero, as DOS gives a .COM. */
SECTIONS { linea_bss (NOLOAD) : ALIGN(16) { __linea_bss_start = .; *libprogram.a:*(.bss .bss.* COMMON) __linea_bss_end = .; } } INSERT AFTER .bss;
