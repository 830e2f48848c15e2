// Ports and the interrupt flag on the PC: single instructions, inlined where they are used
// (the receive handler's cost is counted in instructions). Included through platform/pc.h.
#pragma once

#include <stdint.h>

// The "memory" clobbers keep every port access in program order with the memory accesses
// around it: a byte read from the UART is stored before the index that publishes it.
static inline uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

static inline void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

static inline void interrupts_off() {
    asm volatile("cli" : : : "memory");
}

static inline void interrupts_on() {
    asm volatile("sti" : : : "memory");
}

// The 16-bit FLAGS as they were; IF is bit 9.
static inline uint16_t interrupts_save_off() {
    uint16_t flags;
    asm volatile("pushfw\n\tcli\n\tpopw %0" : "=r"(flags) : : "memory");
    return flags;
}

static inline void interrupts_restore(uint16_t saved) {
    asm volatile("pushw %0\n\tpopfw" : : "r"(saved) : "memory", "cc");
}
