// linea.exe --help and --version, and what it says of its arguments: the help every host
// gives, with Windows' ports and shells in it.
#include "platform/windows/help.h"

#include <cctype>

#include "platform/host/help.h"
#include "platform/host/lines/wiring.h"

namespace win {

// After the list of chips: the cards without the setting, and the lines.
static const char lines[] =
    ", the default). Without it, the cards at 3F8/4,\n"
    "2F8/3, 3E8/4 and 2E8/3 are COM1-COM4, where Windows has them (Device\n"
    "Manager, Ports). A COM port or a tcp:/rfc2217: server that goes away is\n"
    "waited for and comes back; with once it stays away. The lines (PowerShell;\n"
    "in cmd: set LINEA_WIRING=3F8,4=COM3):\n"
    "  $env:LINEA_WIRING='3F8,4=COM3'                  a COM port\n"
    "  $env:LINEA_WIRING='3F8,4=\\\\.\\COM12'             the same, past COM9\n"
    "  $env:LINEA_WIRING='3F8,4=loopback'              a loopback plug\n"
    "  $env:LINEA_WIRING='3F8,4=nothing'               nothing on the connector\n"
    "  $env:LINEA_WIRING='3F8,4=rfc2217:serialhost:7000'  a serial server (RFC 2217)\n"
    "  $env:LINEA_WIRING='3F8,4=tcp:serialhost:7001'   raw bytes to a TCP server\n"
    "  $env:LINEA_WIRING='3F8,4=tcp-listen:5000'       raw bytes from a TCP peer\n"
    "  $env:LINEA_WIRING='3F8,4,8250=loopback 2F8,3=COM4'  two cards\n"
    "  $env:LINEA_WIRING='3F8,4,once=COM3'             gone for good once it goes\n"
    "\n"
    "LINEA_TRACE=PATH records the first card's line: PATH.vcd a Value Change\n"
    "Dump, any other name a text trace.\n"
    "LINEA_LOG=PATH appends what the program shows (standard output's bytes) to\n"
    "PATH.\n"
    "\n"
    "Example: $env:LINEA_WIRING='3F8,4=loopback'; linea 3F8 4 9600 N 8 1\n"
    "See README.TXT.\n";

// The text is put together once, on the first call, and kept in a static string that nothing
// changes afterwards, so the pointer stays good for later callers; a plain local string would
// leave it dangling.
const char* help_text() {
    static const std::string help = host::help_for("Windows", lines);
    return help.c_str();
}

bool conventions(int argc, char** argv) {
    return host::help_or_version(argc, argv, help_text());
}

// Gives one or two hints: the COM-name hint first, only when args[1] is such a name, then the
// general one, so the list is never empty. For linea com2: 3 9600 N 8 1 the suggested command is
// linea 2F8 3 9600 N 8 1.
std::vector<std::string> refused_hints(const std::vector<std::string>& args) {
    // Both tables are indexed by the COM number less one and must stay in step: COM3 takes the
    // third entries, 3E8 and IRQ 4.
    static const uint16_t addrs[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static const int irqs[] = {4, 3, 4, 3};
    std::vector<std::string> hints;
    std::string upper;
    if (args.size() >= 2)
        for (char c : args[1])
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Takes COM1 to COM4 in either case, with or without a final colon. The length is tested first
    // so that upper[3] and upper[4] exist; COM5 and COM12 fall through to the general hint.
    if (upper.size() >= 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' &&
        upper[3] <= '4' && (upper.size() == 4 || (upper.size() == 5 && upper[4] == ':'))) {
        int com = upper[3] - '0';
        std::string port = "COM" + std::to_string(com);
        uint16_t addr = addrs[com - 1];
        int irq = irqs[com - 1];
        std::string address = host::card_name(addr);
        address.pop_back(); // as typed: no h
        std::string rest;
        // What was typed after the IRQ is carried over only when args has at least seven entries,
        // args[0] included; args[2] is skipped because the table's IRQ replaces it. A shorter
        // line, such as linea COM1 9600, leaves rest empty and gets the stock settings below.
        for (size_t i = 3; args.size() >= 7 && i < args.size(); ++i)
            rest += " " + args[i];
        if (rest.empty()) rest = " 9600 N 8 1";
        std::string command = "linea " + address + " " + std::to_string(irq) + rest;
        std::string usual = "the card at " + port + "'s usual address, " + host::card_name(addr) +
                            ", IRQ " + std::to_string(irq);
        hints.push_back("the first argument is the card's I/O address in hex, not a port name: "
                        "LINEA_WIRING='" +
                        host::setting_card(addr, irq, port) + "' " + command + " puts " + port +
                        " on " + usual);
    }
    hints.push_back("the program refused its arguments (its usage is in Italian); linea --help "
                    "explains them in English");
    return hints;
}

} // namespace win
