// The wiring setting: which cards the virtual PC has and what each one's line is. It is the
// PC's cabling, not the program's configuration, so it comes from the environment
// (LINEA_WIRING) and never from the command line:
//
//   LINEA_WIRING='3F8,4,16550A=/dev/ttyUSB0 2A0,5,16450=pty 2F8,3=loopback'
//
// cards separated by blanks, each ADDR,IRQ[,CHIP][,once]=LINE: ADDR in hex (a multiple of
// 8), IRQ the card's jumper, CHIP a name from vpc::chip_table in any case (16550A when left
// out). A line that goes away (a device pulled out, a server that closes) is looked for and
// comes back; with `once` it stays away for the rest of the run. An address the setting does
// not name is an empty slot. Without the setting, the four COM addresses have 16550As wired
// to the serial device the kernel has at that I/O port, or to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/card_name.h"
#include "platform/vpc/uart.h"

namespace host {

struct card_wiring {
    uint16_t addr = 0;
    int irq = 0;
    vpc::chip type = vpc::chip::ns16550a;
    std::string line;  // "" for nothing (as "nothing")
    bool once = false; // the line is not looked for again once it has gone away
    // Without the setting: the serial device at the card's address that the kernel uses as
    // a console, left alone (the card is wired to nothing); "" when there is none.
    std::string console{};
    bool operator==(const card_wiring& o) const {
        return addr == o.addr && irq == o.irq && type == o.type && line == o.line &&
               once == o.once && console == o.console;
    }
};

// The chips of vpc::chip_table by name, as the messages and --help list them: "8250, 16450
// or 16550A".
std::string chip_names();

// The setting's text; false with a message (naming the setting and the wrong card) when it
// is malformed. The lines' own forms are checked when they are made.
bool parse_wiring(const std::string& text, std::vector<card_wiring>& cards, std::string& error);

// Without the setting: 3F8h/IRQ 4, 2F8h/IRQ 3, 3E8h/IRQ 4, 2E8h/IRQ 3, each wired to the
// device /dev/ttyS<n> whose <root>/ttyS<n>/port says that address (and whose type is not
// 0, no UART), or to nothing. A device the kernel uses as a console (named in
// <root>/console/active or in `consoles`) is left alone: typed keys and new settings
// would go to the machine's own console. root is /sys/class/tty on a real system,
// consoles /proc/consoles. Linux's own (platform/linux/lines/sys_ports.cpp), as is
// kernel_consoles.
std::vector<card_wiring> discover_wiring(const std::string& root, const std::string& consoles);

// The kernel's consoles by name ("tty0", "ttyS0"): those <root>/console/active lists and
// those `consoles` (/proc/consoles) does.
std::vector<std::string> kernel_consoles(const std::string& root, const std::string& consoles);

// One card as the setting writes it: "3F8,4=/dev/ttyS0".
std::string setting_card(uint16_t addr, int irq, const std::string& line);

} // namespace host
