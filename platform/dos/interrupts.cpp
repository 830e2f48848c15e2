// interrupt_entry: binds a handler to one of the stubs of platform/dos/interrupt_stubs.S.
#include "platform/dos/far_memory.h"
#include "platform/pc.h"

// The layout the stubs address by fixed offsets.
struct __attribute__((packed)) isr_frame {
    uint32_t own_esp;
    uint16_t own_ss;
    uint32_t saved_esp;
    uint16_t saved_ss;
    interrupt_handler handler;
};
static_assert(sizeof(isr_frame) == 16, "the stubs address frames 16 bytes apart");

static const uint16_t isr_count = 3;
static const uint16_t isr_stack_size = 384;

extern "C" {
isr_frame isr_frames[isr_count];
extern const uint16_t isr_entries[isr_count];
}
// Every stub has its own stack: the break handler may be entered from the BIOS keyboard
// handler with interrupts on, and the receive handler may then interrupt it.
static uint32_t isr_stacks[isr_count][isr_stack_size / 4];

far_address interrupt_entry(interrupt_handler handler) {
    uint16_t i = 0;
    // The same handler keeps its stub; a new one takes the next free stub (the last one
    // is taken again when all are bound).
    while (i < isr_count - 1 && isr_frames[i].handler && isr_frames[i].handler != handler) ++i;
    isr_frame* f = &isr_frames[i];
    f->own_esp = reinterpret_cast<uint32_t>(&isr_stacks[i][isr_stack_size / 4]);
    f->own_ss = own_segment();
    f->handler = handler;
    far_address entry = {isr_entries[i], own_segment()};
    return entry;
}
