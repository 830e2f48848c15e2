#include "platform/linux/linux_help.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/lines/wiring.h"

namespace host {

// LINEA_VERSION is the project's version (CMakeLists.txt), the one in LINEA.COM's banner.
static const char version[] =
    "linea " LINEA_VERSION " (the DOS serial terminal LINEA.COM " LINEA_VERSION
    " on a virtual PC)\n";

// The help in two parts around the list of chips, which comes from the chip table.
static const char help_head[] =
    "usage: linea ADDR IRQ BAUD PARITY DATA STOP [FILE.SET [X]]\n"
    "       linea --help | --version\n"
    "\n"
    "A serial terminal: the DOS program LINEA.COM on a virtual PC whose serial\n"
    "cards are wired to Linux lines. Its own messages are in Italian, as on DOS.\n"
    "\n"
    "  ADDR      the UART's base address in hex, 200-3FF (3F8 is COM1, 2F8 COM2)\n"
    "  IRQ       its IRQ: 2-5, 7, 9-12, 15\n"
    "  BAUD      300, 1200, 2400, 4800, 9600, 19200, 38400 (others run at 9600)\n"
    "  PARITY    N, E or O\n"
    "  DATA      7 or 8 data bits\n"
    "  STOP      1 or 2 stop bits\n"
    "  FILE.SET  a start-up script sent to the line first: its bytes, LF dropped;\n"
    "            @D n / @R n set DTR / RTS (on for 1), @P n pauses n ms\n"
    "  X         end once the script is sent\n"
    "\n"
    "Keys: END or Alt+X ends; Alt+R toggles RTS, Alt+D toggles DTR. Every\n"
    "ordinary key is sent (Enter as CR); arrows, Home, PgUp/PgDn, F1-F12,\n"
    "Insert, Delete, other Alt keys and Ctrl-Space send nothing. Ctrl-C and\n"
    "Ctrl-Break send 03h.\n"
    "\n"
    "Exit status: 0 after END, Alt+X or a script with X; 1 after a bad argument,\n"
    "a script or a line that cannot be opened, a bad LINEA_WIRING, LINEA_TRACE\n"
    "or LINEA_LOG.\n"
    "\n"
    "LINEA_WIRING: the PC's cards, blank-separated, each ADDR,IRQ[,CHIP][,once]=LINE\n"
    "(CHIP ";
static const char help_tail[] =
    ", the default). Without it, the cards at 3F8/4,\n"
    "2F8/3, 3E8/4 and 2E8/3 are the kernel's serial ports there, but not one\n"
    "that is the kernel's console. A device or a tcp:/rfc2217: server that goes\n"
    "away is waited for and comes back (name an adapter by /dev/serial/by-id/...);\n"
    "with once it stays away. The lines:\n"
    "  LINEA_WIRING='3F8,4=/dev/ttyUSB0'             a serial device\n"
    "  LINEA_WIRING='3F8,4=pty'                      a new pty for another program\n"
    "  LINEA_WIRING='3F8,4=pty:/tmp/com1'            the same, linked as /tmp/com1\n"
    "  LINEA_WIRING='3F8,4=loopback'                 a loopback plug\n"
    "  LINEA_WIRING='3F8,4=nothing'                  nothing on the connector\n"
    "  LINEA_WIRING='3F8,4=rfc2217:serialhost:7000'  a serial server (RFC 2217)\n"
    "  LINEA_WIRING='3F8,4=tcp:serialhost:7001'      raw bytes to a TCP server\n"
    "  LINEA_WIRING='3F8,4=tcp-listen:5000'          raw bytes from a TCP peer\n"
    "  LINEA_WIRING='3F8,4,8250=loopback 2F8,3=pty'  two cards\n"
    "  LINEA_WIRING='3F8,4,once=/dev/ttyUSB0'        gone for good once it goes\n"
    "\n"
    "LINEA_TRACE=PATH records the first card's line: PATH.vcd a Value Change\n"
    "Dump, any other name a text trace.\n"
    "LINEA_LOG=PATH appends what the program shows (standard output's bytes) to\n"
    "PATH, as picocom's --logfile does.\n"
    "\n"
    "Example: LINEA_WIRING='3F8,4=loopback' linea 3F8 4 9600 N 8 1\n"
    "See linea(1).\n";

const char* help_text() {
    static const std::string help = help_head + chip_names() + help_tail;
    return help.c_str();
}

bool linux_convention(int argc, char** argv) {
    if (argc != 2) return false;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0) text = help_text();
    if (std::strcmp(argv[1], "--version") == 0) text = version;
    if (!text) return false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return true;
}

} // namespace host
