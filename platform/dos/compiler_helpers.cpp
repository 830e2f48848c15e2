// The few library functions the compiler calls on its own (block copies and fills).
#include <stddef.h>

extern "C" {

void* memset(void* dest, int value, size_t n) {
    void* d = dest;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return dest;
}

void* memcpy(void* dest, const void* src, size_t n) {
    void* d = dest;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
    if (dest <= src) return memcpy(dest, src, n);
    // Backwards, from the last byte; the direction flag is set only for this copy.
    void* d = static_cast<char*>(dest) + n - 1;
    const void* s = static_cast<const char*>(src) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dest;
}

// The received-byte drain looks for LF with it: one string instruction for the stretch.
void* memchr(const void* s, int c, size_t n) {
    if (!n) return nullptr;
    const void* p = s;
    bool found;
    asm volatile("repne scasb"
                 : "+D"(p), "+c"(n), "=@ccz"(found)
                 : "a"(c), "m"(*(const char(*)[])s));
    return found ? const_cast<char*>(static_cast<const char*>(p) - 1) : nullptr;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}
}
