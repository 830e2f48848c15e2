// Standard output as DOS handle 1 in text mode: unbuffered on a character device, else
// gathered in 512-byte blocks. Shared by both platforms, so both write the same bytes in
// the same DOS writes.
#include <stdarg.h>

#include "platform/dos_services.h"
#include "platform/pc.h"

// Turns program text into DOS writes, making each LF a CR LF pair on the way. Formatted text and
// single bytes go byte by byte through console_put, while console_write splits a block at its LFs
// and passes the pieces on whole. Both paths fill the same buffer, so mixed output keeps its
// order. Until console_choose_buffering runs, the flag is false and output goes straight to DOS.
// With buffering on, a partial block stays in memory until console_flush is called.
static const uint16_t console_block = 512;
static uint8_t console_buffer[console_block];
static uint16_t console_fill;
static bool console_buffered;

void console_choose_buffering() {
    console_buffered = !dos_stdout_is_device();
}

bool console_is_device() {
    return !console_buffered;
}

void console_flush() {
    // A DOS write of zero bytes truncates the file at its current position, so an empty buffer
    // must not reach it.
    if (console_fill) dos_write_stdout(console_buffer, console_fill);
    console_fill = 0;
}

static void console_emit(uint8_t byte) {
    if (!console_buffered) {
        dos_write_stdout(&byte, 1);
        return;
    }
    console_buffer[console_fill++] = byte;
    if (console_fill == console_block) console_flush();
}

static void console_emit_block(const uint8_t* bytes, uint16_t n) {
    if (!console_buffered) {
        if (n) dos_write_stdout(bytes, n);
        return;
    }
    while (n) {
        // Never 0, because a full buffer is flushed at once. With 500 bytes held and n = 30, 12 go
        // in, the block is written, and 18 start the next.
        uint16_t room = static_cast<uint16_t>(console_block - console_fill);
        uint16_t k = n < room ? n : room;
        __builtin_memcpy(console_buffer + console_fill, bytes, k);
        console_fill = static_cast<uint16_t>(console_fill + k);
        bytes += k;
        n = static_cast<uint16_t>(n - k);
        if (console_fill == console_block) console_flush();
    }
}

void console_write(const uint8_t* bytes, uint16_t n) {
    static const uint8_t cr_lf[2] = {0x0D, 0x0A};
    while (n) {
        const uint8_t* lf = static_cast<const uint8_t*>(__builtin_memchr(bytes, 0x0A, n));
        uint16_t part = lf ? static_cast<uint16_t>(lf - bytes) : n;
        console_emit_block(bytes, part);
        if (!lf) return;
        console_emit_block(cr_lf, 2);
        // Steps over the LF too, since the CR LF pair has replaced it.
        ++part;
        bytes += part;
        n = static_cast<uint16_t>(n - part);
    }
}

void console_put(uint8_t byte) {
    if (byte == 0x0A) console_emit(0x0D);
    console_emit(byte);
}

static void console_put_text(const char* text) {
    while (*text)
        console_put(static_cast<uint8_t>(*text++));
}

// Digits of a 16-bit value, most significant first, without leading zeros.
static void console_put_unsigned(uint16_t value, uint16_t base) {
    char digits[6];
    int16_t n = 0;
    // The test comes last so that 0 still gives one digit.
    do {
        uint16_t d = static_cast<uint16_t>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value = static_cast<uint16_t>(value / base);
    } while (value);
    while (n)
        console_put(static_cast<uint8_t>(digits[--n]));
}

void console_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    for (; *format; ++format) {
        // A % that ends the format is printed as it is; taking it as a conversion would step past
        // the terminator.
        if (*format != '%' || format[1] == 0) {
            console_put(static_cast<uint8_t>(*format));
            continue;
        }
        switch (*++format) {
        case 's':
            console_put_text(va_arg(args, const char*));
            break;
        case 'X':
            console_put_unsigned(static_cast<uint16_t>(va_arg(args, int)), 16);
            break;
        case 'u':
            console_put_unsigned(static_cast<uint16_t>(va_arg(args, int)), 10);
            break;
        case 'd': {
            int16_t v = static_cast<int16_t>(va_arg(args, int));
            if (v < 0) console_put('-');
            // -32768 becomes 32768, which fits uint16_t though not int16_t.
            console_put_unsigned(static_cast<uint16_t>(v < 0 ? -v : v), 10);
            break;
        }
        case 'c':
            console_put(static_cast<uint8_t>(va_arg(args, int)));
            break;
        default:
            // So %% prints one %, and an unknown letter prints itself and takes no argument.
            console_put(static_cast<uint8_t>(*format));
            break;
        }
    }
    va_end(args);
}
