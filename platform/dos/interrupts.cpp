// interrupt_entry: binds a handler to one of the stubs of platform/dos/interrupt_stubs.S.
#include "platform/dos/far_memory.h"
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

static const uint16_t isr_count = 3;

extern "C" {
extern isr_frame isr_frames[isr_count];
extern const uint16_t isr_entries[isr_count];
}

far_address interrupt_entry(interrupt_handler handler) {
    // The same handler keeps its stub; a new one takes the next free stub (the last one
    // is taken again when all are bound).
    uint16_t i = 0;
    while (i < isr_count - 1 && isr_frames[i].handler && isr_frames[i].handler != handler) ++i;
    uint16_t segment = own_segment();
    isr_frames[i].own_ss = segment;
    isr_frames[i].handler = handler;
    far_address entry = {isr_entries[i], segment};
    return entry;
}
