// The PC as linea sees it: the only header app/ and com/ include from the platform.
//
// Principles of operation
// -----------------------
// linea is a real-mode DOS program. Everything outside its own logic comes through the
// primitives below: processor ports, the interrupt flag, the interrupt vector table, the
// interval timer, the keyboard (DOS functions 0Bh/07h), standard output (function 40h)
// and read-only files (3Dh/3Fh/3Eh).
//
// Two platforms provide them:
//   platform/dos/  the real thing: a tiny-model .COM on a PC (inline assembly, int 21h,
//                  BIOS, PIT, interrupt entry stubs);
//   platform/vpc/  a virtual PC on Linux (UART, two 8259A, vector table, clock, keyboard,
//                  console, files) that tests drive and inspect.
// The text primitives (number conversion, upper-casing, file-name part, console
// formatting and buffering, file buffering) need no hardware and are written once, in
// platform/*.cpp, freestanding, for both.
//
// All of this compiles freestanding for 16-bit real mode: no libc, no exceptions, no heap.
#pragma once

#include <stdint.h>

// A real-mode handler address. Vector n is the four bytes at 0000:4n, offset word first.
struct far_address {
    uint16_t offset;
    uint16_t segment;
};

// ---- Processor ports and the interrupt flag ----
//   port_in(port), port_out(port, value): done at once and in program order.
//   interrupts_off(), interrupts_on(): cli / sti; interrupts_on enables whatever the state
//   was before. interrupts_save_off() disables and gives back the earlier state for
//   interrupts_restore(saved), so code that may run inside a handler (where interrupts
//   are off) keeps them off.
// On DOS these are single instructions, inline (platform/dos/io_inline.h).
#if defined(LINEA_DOS)
#include "platform/dos/io_inline.h"
#else
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
void interrupts_off();
void interrupts_on();
uint16_t interrupts_save_off();
void interrupts_restore(uint16_t saved);
#endif

// ---- Interrupt vectors ----
far_address vector_get(uint8_t n);               // DOS function 35h
void vector_set(uint8_t n, far_address handler); // DOS function 25h
// Direct write into the table at segment 0: segment word first, then offset word.
// Called with interrupts disabled.
void ivt_write(uint8_t n, far_address handler);

// Handlers are plain functions. The platform turns one into an interrupt entry (one that
// saves every register, reaches the program's data, runs on a stack of its own and ends
// with IRET, never enabling interrupts) and gives back the entry's address.
typedef void (*interrupt_handler)();
far_address interrupt_entry(interrupt_handler handler);

// ---- DOS's critical-error handler (int 24h) ----
// DOS calls it when a disk or device fails (a drive not ready, a bad sector) with flags in
// AH (critical_fail_allowed and the others below) and takes its answer (Ignore, Retry,
// Abort, Fail). critical_error_entry gives an int 24h entry that first calls the handler
// at chain as DOS would, so DOS's own prompt still asks the user, and then gives DOS what
// decide makes of the flags and that answer. decide runs inside DOS, on a stack of its
// own, with interrupts as DOS had them: it may not call DOS (vector_set included).
enum : uint8_t {
    critical_ignore = 0,
    critical_retry = 1,
    critical_abort = 2, // DOS ends the program as function 4Ch does
    critical_fail = 3,  // the DOS call in progress fails (DOS 3 and later)
    critical_fail_allowed = 0x08,
    critical_retry_allowed = 0x10,
    critical_ignore_allowed = 0x20,
};
typedef uint8_t (*critical_error_decision)(uint8_t flags, uint8_t answer);
far_address critical_error_entry(far_address chain, critical_error_decision decide);

// ---- Interval timer ----
// Busy wait of at least ms milliseconds; interrupts stay enabled.
void wait_ms(uint16_t ms);
// A running count of interval timer clocks (1,193,182 a second), for bounding a wait.
// Only differences between two readings mean anything, and only while the caller reads
// it at least every 54 ms (the PIT's output period is 54.9 ms, in mode 2 as in mode 3).
// Safe with interrupts off, and leaves the interrupt flag as it found it.
uint32_t timer_clocks();
const uint32_t timer_clocks_per_ms = 1193;

// ---- Keyboard ----
// True when a key waits. DOS 0Bh, which may raise int 23h when Ctrl-C is pending; on DOS,
// with the keyboard as standard input, only once the BIOS keyboard buffer holds a key.
bool key_ready();
uint8_t key_read(); // DOS 07h: waits; an extended key gives 00h, then its scan code
// Called by the break handler once it has answered a Ctrl-Break (or Ctrl-C): the marks a
// BIOS leaves of a Ctrl-Break besides raising int 1Bh (a 0000h word in its keyboard buffer,
// its break flag) are taken, so DOS does not answer the same press again as a Ctrl-C.
void keyboard_break_answered();

// ---- Screen and standard output ----
// BIOS screen, not standard output: blank in the current attribute, cursor at 0,0.
void screen_clear();
// One byte to standard output; 0Ah goes out as 0Dh 0Ah.
void console_put(uint8_t byte);
// n bytes to standard output, as console_put would write them one by one: copied into the
// 512-byte block when redirected, one DOS write for each stretch between LFs on a device.
void console_write(const uint8_t* bytes, uint16_t n);
// True when standard output is a character device (unbuffered: every write shows at once).
bool console_is_device();
// Formatted text to standard output: %s text, %X 16-bit hex upper case, %d 16-bit signed,
// %u 16-bit unsigned, %c one byte, %% a percent sign. 0Ah as 0Dh 0Ah.
void console_print(const char* format, ...);

// ---- Read-only files, untranslated, read through a 512-byte buffer ----
struct pc_file;
pc_file* file_open_read(const char* path); // none (nullptr) when it cannot be opened
int16_t file_get_byte(pc_file* file);      // 0..255; -1 at the end or on an error, and after
void file_close(pc_file* file);            // none: nothing

// ---- Text ----
// The conversion of %X (base 16) and %d/%u (base 10): white space skipped, one optional
// sign, 0x after a leading 0 in base 16, digits accumulated in 32 bits (saturating),
// the low 16 bits kept. The character that ends the number stays unread. Gives false and
// leaves *value alone when nothing converts.
bool number_scan(const char* text, uint16_t base, uint16_t* value);
bool number_scan(pc_file* file, uint16_t base, uint16_t* value);
// a-z become A-Z; every other byte, and -1, unchanged.
int16_t char_upper(int16_t c);
// The file-name part of a path without its extension, at most 8 characters, into name
// (9 bytes with its terminating 0).
void path_file_name(const char* path, char* name);

// ---- The program ----
// The entry operation (app/main): the argument vector, entry 0 the program's own path.
// Its result is the exit status.
int16_t linea_main(int16_t argc, char** argv);
