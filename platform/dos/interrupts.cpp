// interrupt_entry: binds a handler to one of the stubs of platform/dos/interrupt_stubs.S.
#include "platform/pc.h"

// One stub's frame, addressed by the stub at fixed offsets; its own stack pointer is set
// in the assembly, the segment here.
struct __attribute__((packed)) isr_frame {
    uint32_t own_esp;
    uint16_t own_ss;
    uint32_t saved_esp;
    uint16_t saved_ss;
    interrupt_handler handler;
};
static_assert(sizeof(isr_frame) == 16, "the stubs address frames 16 bytes apart");

extern "C" {
extern isr_frame isr_frames[2];
extern const uint16_t isr_entries[2];
}

far_address interrupt_entry(interrupt_handler handler) {
    // The first stub, unless it serves another handler already (the second stub then
    // serves this one, and the last one asked for).
    uint16_t i = isr_frames[0].handler && isr_frames[0].handler != handler ? 1 : 0;
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    isr_frames[i].own_ss = segment;
    isr_frames[i].handler = handler;
    far_address entry = {isr_entries[i], segment};
    return entry;
}
