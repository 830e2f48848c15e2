// linea.exe --help and --version, and what it says of its arguments and its wiring: the
// texts of the Linux program, with Windows' ports and shells in them.
#include "platform/windows/help.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/host/lines/wiring.h"

namespace win {

static const char version[] =
    "linea " LINEA_VERSION " (the DOS serial terminal LINEA.COM " LINEA_VERSION
    " on a virtual PC)\n";

static const char help_head[] =
    "usage: linea ADDR IRQ BAUD PARITY DATA STOP [FILE.SET [X]]\n"
    "       linea --help | --version\n"
    "\n"
    "A serial terminal: the DOS program LINEA.COM on a virtual PC whose serial\n"
    "cards are wired to Windows lines. Its own messages are in Italian, as on DOS.\n"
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

const char* help_text() {
    static const std::string help = help_head + host::chip_names() + help_tail;
    return help.c_str();
}

bool conventions(int argc, char** argv) {
    if (argc != 2) return false;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0) text = help_text();
    if (std::strcmp(argv[1], "--version") == 0) text = version;
    if (!text) return false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return true;
}

std::string redirected() {
    return "standard output is not a console, so the screen's bytes go out in 512-byte "
           "blocks, as DOS writes a file; LINEA_LOG=FILE logs the session as it is shown "
           "(Get-Content -Wait FILE follows it)";
}

std::string ports_wiring(const std::string& wiring) {
    return "LINEA_WIRING is not set, so the cards are wired as Windows' COM ports are: "
           "LINEA_WIRING='" +
           wiring + "'";
}

std::vector<std::string> refused_hints(const std::vector<std::string>& args) {
    static const uint16_t addrs[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static const int irqs[] = {4, 3, 4, 3};
    std::vector<std::string> hints;
    std::string upper;
    if (args.size() >= 2)
        for (char c : args[1])
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() >= 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' &&
        upper[3] <= '4' && (upper.size() == 4 || (upper.size() == 5 && upper[4] == ':'))) {
        int com = upper[3] - '0';
        std::string port = "COM" + std::to_string(com);
        uint16_t addr = addrs[com - 1];
        int irq = irqs[com - 1];
        std::string address = host::card_name(addr);
        address.pop_back(); // as typed: no h
        std::string rest;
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
