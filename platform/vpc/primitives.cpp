// The primitives of platform/pc.h and the DOS services under the shared platform code, on
// the virtual PC: each one handed to the part of the current machine that does it (the
// CPU's to the machine, DOS's, the BIOS's and the vector table's to those parts, on the
// machine's board).
#include <stdexcept>

#include "platform/dos_services.h"
#include "platform/pc.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/sanitize.h"

LINEA_COLD static void no_machine() {
    throw std::logic_error("a primitive was called with no current machine");
}

// Every primitive starts here (the exception out of line: sanitize.h).
static vpc::machine& pc() {
    vpc::machine* m = vpc::current_machine();
    if (!m) no_machine();
    return *m;
}

// ---- the CPU ----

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

// ---- the vector table ----

void ivt_write(uint8_t n, far_address handler) {
    vpc::machine& m = pc();
    m.vectors().cpu_write(m.board(), n, handler);
}
far_address interrupt_entry(interrupt_handler handler) {
    vpc::machine& m = pc();
    return m.vectors().entry(m.board(), handler);
}

// The int 24h entry of platform/dos/critical_error.S as this machine runs it: the handler
// found there with DOS's registers, then the program's decision on its answer in AL.
static far_address critical_chain;
static critical_error_decision critical_decide;

static void critical_error_stub() {
    vpc::machine& m = pc();
    uint8_t flags = static_cast<uint8_t>(m.ax() >> 8);
    m.call_far(critical_chain, 0x24);
    uint8_t answer = critical_decide(flags, static_cast<uint8_t>(m.ax()));
    m.ax() = static_cast<uint16_t>((m.ax() & 0xFF00) | answer);
}

far_address critical_error_entry(far_address chain, critical_error_decision decide) {
    critical_chain = chain;
    critical_decide = decide;
    return interrupt_entry(critical_error_stub);
}

// ---- the BIOS ----

void wait_ms(uint16_t ms) {
    vpc::machine& m = pc();
    m.bios().wait_ms(m.board(), ms);
}
uint32_t timer_clocks() {
    vpc::machine& m = pc();
    return m.bios().timer_clocks(m.board());
}
// The virtual BIOS raises int 1Bh on Ctrl-Break and leaves no other mark of it.
void keyboard_break_answered() {}
void screen_clear() {
    vpc::machine& m = pc();
    m.bios().screen_clear(m.board(), m.dos().console(), m.dos().written());
}

// ---- DOS ----

far_address vector_get(uint8_t n) {
    vpc::machine& m = pc();
    return m.dos().get_vector(m.board(), m.vectors(), n);
}
void vector_set(uint8_t n, far_address handler) {
    vpc::machine& m = pc();
    m.dos().set_vector(m.board(), m.vectors(), n, handler);
}
bool key_ready() {
    vpc::machine& m = pc();
    return m.dos().key_ready(m.board());
}
uint8_t key_read() {
    vpc::machine& m = pc();
    return m.dos().key_read(m.board());
}
void dos_write_stdout(const uint8_t* bytes, uint16_t n) {
    vpc::machine& m = pc();
    m.dos().write(m.board(), bytes, n);
}
bool dos_stdout_is_device() {
    vpc::machine& m = pc();
    return m.dos().stdout_is_device(m.board());
}
int16_t dos_open_read(const char* path) {
    vpc::machine& m = pc();
    return m.dos().open(m.board(), path);
}
int16_t dos_read(int16_t handle, uint8_t* buffer, uint16_t n) {
    vpc::machine& m = pc();
    return m.dos().read(m.board(), handle, buffer, n);
}
void dos_close(int16_t handle) {
    vpc::machine& m = pc();
    m.dos().close(m.board(), handle);
}
