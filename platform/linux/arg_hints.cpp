#include "platform/linux/arg_hints.h"

#include <cctype>

#include "app/main.h"
#include "com/port.h"
#include "platform/linux/lines/wiring.h"

namespace host {

namespace {

// The usual resources of COM1-COM4.
struct com_port {
    uint16_t addr;
    int irq;
};
const com_port com_ports[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The port an address argument names, as a Linux device and the COM port (1-4) whose card
// it would usually be on; false when it names none.
bool port_named(const std::string& arg, std::string& device, int& com) {
    std::string upper;
    for (char c : arg)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    com = name.size() == 5 && starts_with(name, "ttyS") && name[4] >= '0' && name[4] <= '3'
              ? name[4] - '0' + 1
              : 1;
    return true;
}

} // namespace

std::vector<std::string> refused_hints(const std::vector<std::string>& args) {
    std::vector<std::string> hints;
    std::string device;
    int com = 0;
    if (args.size() >= 2 && port_named(args[1], device, com)) {
        const com_port& p = com_ports[com - 1];
        std::string address = card_name(p.addr);
        address.pop_back(); // as typed: no h
        std::string rest;
        for (size_t i = 3; args.size() >= 7 && i < args.size(); ++i)
            rest += " " + args[i];
        if (rest.empty()) rest = " 9600 N 8 1";
        hints.push_back("the first argument is the card's I/O address in hex, not a port name: "
                        "LINEA_WIRING='" +
                        setting_card(p.addr, p.irq, device) + "' linea " + address + " " +
                        std::to_string(p.irq) + rest + " puts " + device + " on the card at COM" +
                        std::to_string(com) + "'s usual address, " + card_name(p.addr) + ", IRQ " +
                        std::to_string(p.irq));
    }
    hints.push_back("the program refused its arguments (its usage is in Italian); linea --help "
                    "explains them in English");
    return hints;
}

std::string baud_hint(const std::string& typed) {
    uint16_t baud = parse_number(typed.c_str(), 10); // as the program reads it
    if (baud == 9600 || baud_divisor(baud) != baud_divisor(9600)) return "";
    std::string read = std::to_string(baud);
    return "the program has no rate of " + typed + " baud" +
           (read == typed ? "" : " (it reads " + read + ")") +
           ": the line runs at 9600; its rates are 300, 1200, 2400, 4800, 9600, 19200 and 38400";
}

} // namespace host
