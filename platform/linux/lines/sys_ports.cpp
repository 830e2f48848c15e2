// The cards linea has without LINEA_WIRING, from what Linux says of its serial ports in
// /sys and /proc (platform/host/lines/wiring.h: discover_wiring, kernel_consoles).
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/lines/wiring.h"

namespace host {

static bool read_first_line(const std::string& path, std::string& line) {
    std::ifstream f(path);
    return static_cast<bool>(std::getline(f, line));
}

// The names /sys/class/tty/console/active lists ("tty0 ttyS0") and the first word of each
// line of /proc/consoles ("ttyS0 -W- (EC p a) 4:64").
std::vector<std::string> kernel_consoles(const std::string& root, const std::string& consoles) {
    std::vector<std::string> names;
    std::string line, name;
    if (read_first_line(root + "/console/active", line)) {
        std::istringstream words(line);
        while (words >> name)
            names.push_back(name);
    }
    std::ifstream list(consoles);
    while (std::getline(list, line)) {
        std::istringstream words(line);
        if (words >> name) names.push_back(name);
    }
    return names;
}

std::vector<card_wiring> discover_wiring(const std::string& root, const std::string& consoles) {
    std::vector<card_wiring> cards = {
        {0x3F8, 4, vpc::chip::ns16550a, ""},
        {0x2F8, 3, vpc::chip::ns16550a, ""},
        {0x3E8, 4, vpc::chip::ns16550a, ""},
        {0x2E8, 3, vpc::chip::ns16550a, ""},
    };
    DIR* dir = opendir(root.c_str());
    if (!dir) return cards;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, 4, "ttyS") == 0) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> in_use = kernel_consoles(root, consoles);
    for (const auto& name : names) {
        std::string port, type;
        if (!read_first_line(root + "/" + name + "/port", port)) continue;
        if (read_first_line(root + "/" + name + "/type", type) && type == "0") continue;
        unsigned long value = 0;
        try {
            value = std::stoul(port, nullptr, 16);
        } catch (...) {
            continue;
        }
        bool console = std::find(in_use.begin(), in_use.end(), name) != in_use.end();
        for (auto& c : cards) {
            if (c.addr != value || !c.line.empty() || !c.console.empty()) continue;
            (console ? c.console : c.line) = "/dev/" + name;
        }
    }
    return cards;
}

} // namespace host
