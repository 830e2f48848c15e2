/*
 * Builds its messages from what was typed and what the system reports, and returns them as text
 * without printing. refused_hints() has port_named() turn a port name into a device and a COM
 * number, then assembles a command line and a wiring setting from them. script_hint() and
 * baud_hint() work back from a failure to its cause: one asks the file system about the path, the
 * other reads the number again and looks it up in the rate table.
 */
#include "platform/linux/arg_hints.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/lines/wiring.h"
#include "platform/pc.h"

namespace host {

namespace {

// The usual resources of COM1-COM4.
struct com_port {
    uint16_t addr;
    int irq;
};
const com_port com_ports[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// The rates the program's usage lists; it runs any other at 9600.
const uint16_t program_rates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400};

// compare() stops at the end of s, so a string shorter than the prefix is simply unequal and
// nothing is thrown.
bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The port an address argument names, as a Linux device and the COM port (1-4) whose card
// it would usually be on; false when it names none.
bool port_named(const std::string& arg, std::string& device, int& com) {
    std::string upper;
    for (char c : arg)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Either letter case and one trailing colon pass: "com2:" gives 2 and /dev/ttyS1. COM5 and
    // COM12 fail here and match no device prefix below, so they name no port.
    if (upper.size() >= 4 && starts_with(upper, "COM") && upper[3] >= '1' && upper[3] <= '4' &&
        (upper.size() == 4 || (upper.size() == 5 && upper[4] == ':'))) {
        com = upper[3] - '0';
        device = "/dev/ttyS" + std::to_string(com - 1);
        return true;
    }
    if (starts_with(arg, "/dev/"))
        device = arg;
    else if (starts_with(arg, "tty"))
        device = "/dev/" + arg;
    else
        return false;
    // The kernel's ttyS0-ttyS3 are COM1-COM4; any other device goes on COM1's card.
    std::string name = device.substr(device.rfind('/') + 1);
    // ttyS2 gives 3; ttyS10 and ttyUSB0 fail on length and give 1.
    com = name.size() == 5 && starts_with(name, "ttyS") && name[4] >= '0' && name[4] <= '3'
              ? name[4] - '0' + 1
              : 1;
    return true;
}

} // namespace

std::vector<std::string> refused_hints(const std::vector<std::string>& args,
                                       const std::vector<std::string>& consoles) {
    std::vector<std::string> hints;
    std::string device;
    int com = 0;
    if (args.size() >= 2 && port_named(args[1], device, com)) {
        // port_named() leaves com within 1-4 whenever it returns true, which keeps this index
        // inside the table.
        const com_port& p = com_ports[com - 1];
        std::string address = card_name(p.addr);
        address.pop_back(); // as typed: no h
        std::string rest;
        // args[2], the IRQ, is skipped because the usual one replaces it. "linea COM2 3 1200 E 7
        // 1" has seven arguments and keeps " 1200 E 7 1"; with fewer than seven nothing is kept
        // and the defaults below stand in.
        for (size_t i = 3; args.size() >= 7 && i < args.size(); ++i)
            rest += " " + args[i];
        if (rest.empty()) rest = " 9600 N 8 1";
        std::string command = "linea " + address + " " + std::to_string(p.irq) + rest;
        std::string usual = "the card at COM" + std::to_string(com) + "'s usual address, " +
                            card_name(p.addr) + ", IRQ " + std::to_string(p.irq);
        std::string head = "the first argument is the card's I/O address in hex, not a port name: ";
        // The kernel's console is no line to offer: keys and settings would reach the
        // machine's own console.
        std::string name = device.substr(device.rfind('/') + 1);
        // Only the last part of the device's path is compared, so /dev/ttyS0 matches an entry
        // "ttyS0".
        if (std::find(consoles.begin(), consoles.end(), name) != consoles.end())
            hints.push_back(head + command + " is " + usual + "; " + device +
                            " is the kernel's console, which linea leaves alone: LINEA_WIRING='" +
                            setting_card(p.addr, p.irq, "/dev/ttyUSB0") +
                            "' puts a USB adapter there");
        else
            hints.push_back(head + "LINEA_WIRING='" + setting_card(p.addr, p.irq, device) + "' " +
                            command + " puts " + device + " on " + usual);
    }
    hints.push_back("the program refused its arguments (its usage is in Italian); linea --help "
                    "explains them in English");
    return hints;
}

std::string script_hint(const std::string& path) {
    struct stat st;
    std::string why;
    // Each test relies on the ones before it: st is filled only when stat() succeeds, and errno is
    // read straight after the call that set it. The last branch is for a file that passes them
    // all.
    if (::stat(path.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "it is a folder";
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file (a FIFO, a device)";
    else if (::access(path.c_str(), R_OK) != 0)
        why = std::strerror(errno);
    else
        why = "it could not be read";
    return "the program could not open its start-up script " + path + ": " + why +
           "; a script is a regular file, and a relative path starts from the folder linea "
           "runs in";
}

std::string baud_hint(const std::string& typed) {
    uint16_t baud = 0;
    // The rate is judged by the number the scan yields, not by the text typed.
    number_scan(typed.c_str(), 10, &baud); // as the program reads it: 0 when nothing converts
    std::string rates;
    bool has = false;
    for (size_t i = 0; i < std::size(program_rates); ++i) {
        has = has || baud == program_rates[i];
        rates += (i == 0                              ? ""
                  : i + 1 == std::size(program_rates) ? " and "
                                                      : ", ") +
                 std::to_string(program_rates[i]);
    }
    if (has) return "";
    // The text and the number differ when the scan did not take the text as it stands: "fast" adds
    // "(it reads 0)", while "1000" adds nothing.
    std::string read = std::to_string(baud);
    return "the program has no rate of " + typed + " baud" +
           (read == typed ? "" : " (it reads " + read + ")") +
           ": the line runs at 9600; its rates are " + rates;
}

} // namespace host
