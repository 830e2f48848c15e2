// Port I/O and the interrupt flag as inline instructions for the DOS build, so the
// receive handler's path stays a handful of instructions. Included by platform/pc.h.
#pragma once

#include <stdint.h>

inline uint8_t port_in(uint16_t port) {
    uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void port_out(uint16_t port, uint8_t value) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

inline void interrupts_off() {
    __asm__ __volatile__("cli" : : : "memory");
}

inline void interrupts_on() {
    __asm__ __volatile__("sti" : : : "memory");
}

inline uint16_t interrupts_save_off() {
    uint16_t flags;
    __asm__ __volatile__("pushfw\n\tcli\n\tpopw %0" : "=rm"(flags) : : "memory");
    return flags;
}

inline void interrupts_restore(uint16_t saved) {
    // Only the interrupt flag comes back; an sti is skipped when it was off.
    if (saved & 0x0200) __asm__ __volatile__("sti" : : : "memory");
}
