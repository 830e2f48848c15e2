// What a test sets on the machine beyond the devices it scripts: what things cost in
// virtual time, how long a run may go on, and how DOS behaves where DOSes differ.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc.h"
#include "platform/vpc/vtime.h"

namespace vpc {

// What things cost in virtual time.
struct costs {
    vtime port_access = us(1);  // an ISA I/O cycle, with the instruction around it
    vtime flag = ns(100);       // CLI, STI, PUSHF/POPF
    vtime memory = ns(200);     // one word written to the vector table
    vtime dos_call = us(20);    // int 21h in and out
    vtime console_byte = us(2); // each byte of a write to standard output
    vtime screen_clear = ms(1); // BIOS scroll of the whole screen
    vtime timer_read = us(3);   // latch and two reads of the PIT
    vtime interrupt = us(2);    // INTA, the pushes and the far jump
    vtime iret = us(1);
};

struct limits {
    vtime time = sec(600);     // virtual time a run may take
    uint64_t calls = 50000000; // primitive calls a run may make
};

// Where DOSes differ, and what the user answers DOS.
struct dos_settings {
    // MS-DOS also looks for a waiting Ctrl-C when it writes to the console device; DOSBox
    // does not. Off unless a test asks for it. (The "^C" that MS-DOS echoes before it
    // raises int 23h is not modelled either way.)
    bool ctrl_c_on_console_output = false;
    // DOS's critical errors (the disk's faults, memory_disk::critical_error_at): what DOS
    // allows the handler to answer (critical_fail_allowed and the others, platform/pc.h;
    // 0 is DOS 2, which says nothing), and what the user answers at COMMAND.COM's prompt
    // ("Abort, Retry, Ignore, Fail?"), one answer a prompt. With no answer left the
    // prompt fails the call, as DOS's own first handler does.
    uint8_t critical_error_allows =
        critical_fail_allowed | critical_retry_allowed | critical_ignore_allowed;
    std::vector<uint8_t> prompt_answers;
};

} // namespace vpc
