/*
 * Builds the help text and answers a command line that asks for it or for the version. help_for
 * joins the fixed pieces around the host's two texts and the chip names. Its result has to stay
 * alive until help_or_version returns, since that takes the help as a plain pointer. The version
 * line needs no such step: it is joined from literals at compile time.
 */
#include "platform/host/help.h"

#include <cstdio>
#include <cstring>

#include "platform/host/lines/wiring.h"

namespace host {

// LINEA_VERSION is the project's version (CMakeLists.txt), the one in LINEA.COM's banner.
static const char version[] =
    "linea " LINEA_VERSION " (the DOS serial terminal LINEA.COM " LINEA_VERSION
    " on a virtual PC)\n";

// Around the system's name, and up to the list of chips.
static const char usage_head[] =
    "usage: linea ADDR IRQ BAUD PARITY DATA STOP [FILE.SET [X]]\n"
    "       linea --help | --version\n"
    "\n"
    "A serial terminal: the DOS program LINEA.COM on a virtual PC whose serial\n"
    "cards are wired to ";
// Stops inside an open parenthesis: help_for puts chip_names() straight after "(CHIP ", so what
// follows carries on the same line.
static const char usage_body[] =
    " lines. Its own messages are in Italian, as on DOS.\n"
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

std::string help_for(const char* system, const char* lines) {
    // The std::string operand makes each + a string concatenation; two bare char pointers could
    // not be added.
    return usage_head + std::string(system) + usage_body + chip_names() + lines;
}

bool help_or_version(int argc, char** argv, const char* help) {
    // argv[0] counts too, so 2 means one argument, and argv[1] is read only past this check.
    if (argc != 2) return false;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0) text = help;
    if (std::strcmp(argv[1], "--version") == 0) text = version;
    // Neither option matched: nothing has been written.
    if (!text) return false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return true;
}

} // namespace host
