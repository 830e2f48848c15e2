// critical_error_entry: binds the int 24h stub of platform/dos/critical_error.S to the
// handler it chains to and to the program's decision.
#include "platform/pc.h"

struct __attribute__((packed)) critical_stub_frame {
    uint32_t own_esp;
    uint16_t own_ss;
    uint32_t saved_esp;
    uint16_t saved_ss;
};

extern "C" {
extern far_address critical_chain;
extern critical_error_decision critical_decide;
extern critical_stub_frame critical_frame;
extern const uint16_t critical_error_stub_offset;
}

far_address critical_error_entry(far_address chain, critical_error_decision decide) {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    critical_chain = chain;
    critical_decide = decide;
    critical_frame.own_ss = segment;
    far_address entry = {critical_error_stub_offset, segment};
    return entry;
}
