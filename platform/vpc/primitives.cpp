// The primitives of platform/pc.h and the DOS services under the shared platform code, on
// the virtual PC: thin calls into the current machine.
#include <stdexcept>

#include "platform/dos_services.h"
#include "platform/pc.h"
#include "platform/vpc/machine.h"

[[noreturn, gnu::noinline, gnu::cold]] static void no_machine() {
    throw std::logic_error("a primitive was called with no current machine");
}

// Every primitive starts here (the exception out of line: its text would give every
// primitive a stack frame the sanitizer build guards).
static vpc::machine& pc() {
    vpc::machine* m = vpc::current_machine();
    if (!m) no_machine();
    return *m;
}

uint8_t port_in(uint16_t port) {
    return pc().in(port);
}
void port_out(uint16_t port, uint8_t value) {
    pc().out(port, value);
}

void interrupts_off() {
    pc().cli();
}
void interrupts_on() {
    pc().sti();
}
uint16_t interrupts_save_off() {
    return pc().save_off();
}
void interrupts_restore(uint16_t saved) {
    pc().restore(saved);
}

far_address vector_get(uint8_t n) {
    return pc().dos_get_vector(n);
}
void vector_set(uint8_t n, far_address handler) {
    pc().dos_set_vector(n, handler);
}
void ivt_write(uint8_t n, far_address handler) {
    pc().ivt_write(n, handler);
}
far_address interrupt_entry(interrupt_handler handler) {
    return pc().entry_for(handler);
}

// The int 24h entry of platform/dos/critical_error.S as this machine runs it: the handler
// found there with DOS's registers, then the program's decision on its answer in AL.
static far_address critical_chain;
static critical_error_decision critical_decide;

static void critical_error_stub() {
    vpc::machine& m = pc();
    uint8_t flags = static_cast<uint8_t>(m.knob.cpu_ax >> 8);
    m.call_far(critical_chain, 0x24);
    uint8_t answer = critical_decide(flags, static_cast<uint8_t>(m.knob.cpu_ax));
    m.knob.cpu_ax = static_cast<uint16_t>((m.knob.cpu_ax & 0xFF00) | answer);
}

far_address critical_error_entry(far_address chain, critical_error_decision decide) {
    critical_chain = chain;
    critical_decide = decide;
    return pc().entry_for(critical_error_stub);
}

void wait_ms(uint16_t ms) {
    pc().wait_ms(ms);
}
uint32_t timer_clocks() {
    return pc().timer_clocks();
}

// The virtual BIOS raises int 1Bh on Ctrl-Break and leaves no other mark of it.
void keyboard_break_answered() {}

bool key_ready() {
    return pc().dos_key_ready();
}
uint8_t key_read() {
    return pc().dos_key_read();
}

void screen_clear() {
    pc().bios_screen_clear();
}

void dos_write_stdout(const uint8_t* bytes, uint16_t n) {
    pc().dos_write(bytes, n);
}
bool dos_stdout_is_device() {
    return pc().dos_stdout_is_device();
}
int16_t dos_open_read(const char* path) {
    return pc().dos_open(path);
}
int16_t dos_read(int16_t handle, uint8_t* buffer, uint16_t n) {
    return pc().dos_read(handle, buffer, n);
}
void dos_close(int16_t handle) {
    pc().dos_close(handle);
}
