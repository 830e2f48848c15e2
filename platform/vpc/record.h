// What a run did, as tests read it: port accesses, interrupts taken, vector writes, the
// wire, the modem-control levels, standard output and screen clears.
//
// The port accesses are the program's (main flow and its handlers). What the system's own
// handlers do (the BIOS acknowledging an IRQ nobody claimed, int 09h raising 1Bh) shows as
// interrupt events and notes instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/vpc/line.h"
#include "platform/vpc/vtime.h"

namespace vpc {

struct port_access {
    vtime time;
    uint16_t port;
    uint8_t value;
    bool write;
    uint8_t depth;  // 0 in the main flow, 1 inside a handler, 2 in one nested in it...
    int16_t vector; // the vector of the innermost handler running, -1 in the main flow
    bool in_handler() const { return depth > 0; }
};

struct interrupt_event {
    vtime time;
    uint8_t vector;
    bool hardware;        // from a controller, else an INT (Ctrl-C from DOS, 1Bh from BIOS)
    far_address handler;  // what the vector held
    bool program_handler; // one of the program's, else the system's (BIOS, DOS) or nowhere
    uint8_t depth;        // 1 when taken from the main flow
};

struct vector_write {
    vtime time;
    uint8_t vector;
    far_address value;
    bool direct; // ivt_write into the table, else DOS function 25h
};

struct sent_char {
    uint16_t base; // the card
    wire_char c;
};

struct mcr_level {
    vtime time;
    uint16_t base;
    uint8_t mcr;   // the register as written
    bool dtr, rts; // the pins as the far end sees them (inactive in loopback)
};

struct console_write {
    vtime time;
    std::string bytes; // one DOS function 40h call
};

struct screen_clear_event {
    vtime time;
    size_t console_offset; // how many bytes standard output had received before it
};

struct note {
    vtime time;
    std::string text; // things DOS or BIOS did that leave no other trace ("ctrl-c taken")
};

class record {
  public:
    std::vector<port_access> ports;
    std::vector<interrupt_event> interrupts;
    std::vector<vector_write> vector_writes;
    std::vector<sent_char> wire;
    std::vector<mcr_level> mcr_changes;
    std::vector<console_write> console;
    std::vector<screen_clear_event> screen_clears;
    std::vector<note> notes;

    // base 0: every card.
    std::string wire_bytes(uint16_t base = 0) const;
    std::vector<wire_char> wire_chars(uint16_t base = 0) const;
    // The MCR history of a card (its reset value 00h first).
    std::vector<mcr_level> mcr_levels(uint16_t base = 0) const;
    std::string console_bytes() const;
    std::vector<port_access> accesses(uint16_t port) const;
    std::vector<port_access> writes_to(uint16_t port) const;
    std::vector<port_access> reads_of(uint16_t port) const;
    size_t interrupts_on(uint8_t vector) const; // how many times vector was taken
    bool has_note(const std::string& text) const;

    // The last n port accesses and the tail of standard output, readable, for failure
    // messages.
    std::string tail(size_t n = 24) const;
    void clear();
};

std::string hex(const std::string& bytes); // "41 42 0D"

} // namespace vpc
