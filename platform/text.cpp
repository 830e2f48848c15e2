// Text primitives that need no hardware: one freestanding copy for both platforms.
#include "platform/dos_services.h"
#include "platform/pc.h"

int16_t char_upper(int16_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<int16_t>(c - ('a' - 'A'));
    return c;
}

void path_file_name(const char* path, char* name) {
    while (*path == ' ' || *path == '\t')
        ++path;
    // Only the first 80 characters of the path count.
    uint16_t len = 0;
    while (len < 80 && path[len] != 0)
        ++len;
    uint16_t start = 0; // just after the last separator, 0 when there is none
    for (uint16_t i = 0; i < len; ++i)
        if (path[i] == '\\' || path[i] == '/') start = static_cast<uint16_t>(i + 1);
    if (start == 0 && len >= 2 && path[1] == ':') start = 2;
    uint16_t end = len;
    for (uint16_t i = start; i < len; ++i)
        if (path[i] == '.') end = i;
    uint16_t n = 0;
    while (start + n < end && n < 8) {
        name[n] = path[start + n];
        ++n;
    }
    name[n] = 0;
}

// Where number_scan reads from: an argument's text, or an open file whose next byte
// is only looked at until it is known to belong to the number.
struct scan_source {
    const char* text;
    pc_file* file;
};

static int16_t scan_peek(scan_source* s) {
    if (s->file) return file_peek_byte(s->file);
    return *s->text ? static_cast<uint8_t>(*s->text) : -1;
}

static void scan_skip(scan_source* s) {
    if (s->file)
        file_get_byte(s->file);
    else
        ++s->text;
}

// The second byte ahead: only for "0x" in base 16, which is never read from a file.
static int16_t scan_peek_second(scan_source* s) {
    if (s->file || !*s->text) return -1;
    return static_cast<uint8_t>(s->text[1]);
}

static int16_t digit_value(int16_t c, uint16_t base) {
    int16_t d = 99;
    if (c >= '0' && c <= '9')
        d = static_cast<int16_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
        d = static_cast<int16_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        d = static_cast<int16_t>(c - 'a' + 10);
    return d < static_cast<int16_t>(base) ? d : -1;
}

static bool scan_number(scan_source* s, uint16_t base, uint16_t* value) {
    int16_t c = scan_peek(s);
    while (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        scan_skip(s);
        c = scan_peek(s);
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        scan_skip(s);
        c = scan_peek(s);
    }
    if (base == 16 && c == '0') {
        int16_t x = scan_peek_second(s);
        if ((x == 'x' || x == 'X') && digit_value(s->text[2], 16) >= 0) {
            scan_skip(s);
            scan_skip(s);
            c = scan_peek(s);
        }
    }
    int16_t d = digit_value(c, base);
    if (d < 0) return false;
    uint32_t v = 0;
    bool overflow = false;
    while (d >= 0) {
        scan_skip(s);
        if (v > (0xFFFFFFFFu - static_cast<uint32_t>(d)) / base) {
            // Saturate; the digits after this one stay unread.
            overflow = true;
            break;
        }
        v = v * base + static_cast<uint32_t>(d);
        d = digit_value(scan_peek(s), base);
    }
    if (overflow)
        v = negative ? 0x80000000u : 0x7FFFFFFFu;
    else if (negative)
        v = 0u - v;
    *value = static_cast<uint16_t>(v);
    return true;
}

bool number_scan(const char* text, uint16_t base, uint16_t* value) {
    scan_source s = {text, nullptr};
    return scan_number(&s, base, value);
}

bool number_scan(pc_file* file, uint16_t base, uint16_t* value) {
    if (!file) return false;
    scan_source s = {nullptr, file};
    return scan_number(&s, base, value);
}
