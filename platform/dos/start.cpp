// From DOS's start-up to program_run: the argument vector from the PSP and the
// environment. Static data is already zero and the stack set (platform/dos/start.S).
#include "platform/dos/far_memory.h"
#include "platform/dos_services.h"
#include "platform/pc.h"

extern "C" uint8_t dos_psp[256]; // at offset 0 of the program's segment

static const uint16_t psp_environment = 0x2C;
static const uint16_t psp_tail_length = 0x80;
static const uint16_t psp_tail = 0x81;

// Entry 0, and the words of the command tail each ended by a 0.
static char program_path[128];
static char tail_words[128];
static char* arguments[66];

static uint8_t dos_major_version() {
    uint16_t ax = 0x3000;
    asm volatile("int $0x21" : "+a"(ax) : : "ebx", "ecx", "cc");
    return static_cast<uint8_t>(ax);
}

// DOS 3.0 and later put the program's path behind the environment: the strings, an
// empty one, a word count, then the path.
static void read_program_path() {
    if (dos_major_version() < 3) return;
    uint16_t env = *reinterpret_cast<uint16_t*>(&dos_psp[psp_environment]);
    uint16_t at = 0;
    while (far_peek8(env, at)) {
        while (far_peek8(env, at) && at < 0x7FFF) ++at;
        ++at;
    }
    at = static_cast<uint16_t>(at + 3);
    uint16_t n = 0;
    while (n < sizeof program_path - 1 && (program_path[n] = far_peek8(env, at + n))) ++n;
}

static bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Words split at blanks and tabs; a double-quoted stretch belongs to one word, and the
// quotes themselves are dropped.
static int16_t split_tail() {
    uint16_t length = dos_psp[psp_tail_length];
    if (length > 127) length = 127;
    const uint8_t* p = &dos_psp[psp_tail];
    const uint8_t* end = p + length;
    char* out = tail_words;
    int16_t count = 1;
    for (;;) {
        while (p < end && is_blank(*p)) ++p;
        if (p == end || *p == 0x0D) break;
        arguments[count++] = out;
        bool quoted = false;
        while (p < end && *p != 0x0D && (quoted || !is_blank(*p))) {
            if (*p == '"')
                quoted = !quoted;
            else
                *out++ = static_cast<char>(*p);
            ++p;
        }
        *out++ = 0;
    }
    return count;
}

extern "C" uint8_t dos_start() {
    read_program_path();
    arguments[0] = program_path;
    int16_t count = split_tail();
    return static_cast<uint8_t>(program_run(count, arguments));
}
