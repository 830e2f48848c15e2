/*
 * Joins the Linux wording of the wiring and trace settings to the shared help and hands the result
 * to the shared check of the command line. The fragment starts in mid-sentence, so its opening
 * words must keep fitting what help_for() puts before them.
 */
#include "platform/linux/linux_help.h"

#include <string>

#include "platform/host/help.h"

namespace host {

// After the list of chips: the cards without the setting, and the lines.
static const char lines[] =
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
    // Built on the first call and kept until the process ends, so the pointer given out stays
    // valid; a local string without static would leave it dangling.
    static const std::string help = help_for("Linux", lines);
    return help.c_str();
}

// main() asks this before it reads LINEA_WIRING, so a malformed setting can't keep the help from
// showing.
bool linux_convention(int argc, char** argv) {
    // The argument is evaluated first, so an ordinary run builds the text too.
    return help_or_version(argc, argv, help_text());
}

} // namespace host
