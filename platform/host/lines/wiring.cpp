#include "platform/host/lines/wiring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/vpc/at_bus.h"

namespace host {

std::string setting_card(uint16_t addr, int irq, const std::string& line) {
    char text[16];
    std::snprintf(text, sizeof text, "%X,%d=", addr, irq);
    return text + line;
}

static bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// All of text as a number in the base, within [0, max].
static bool whole_number(const std::string& text, int base, unsigned long max,
                         unsigned long& value) {
    if (text.empty() || text.size() > 8) return false;
    size_t used = 0;
    try {
        value = std::stoul(text, &used, base);
    } catch (...) {
        return false;
    }
    return used == text.size() && value <= max &&
           std::isxdigit(static_cast<unsigned char>(text[0]));
}

std::string chip_names() {
    std::string names;
    size_t count = std::size(vpc::chip_table);
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0           ? ""
                             : i + 1 == count ? " or "
                                              : ", ") +
                 vpc::chip_table[i].name;
    return names;
}

static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

static bool parse_card(const std::string& word, card_wiring& card, std::string& why) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) {
        why = "no '=' before its line";
        return false;
    }
    card.line = word.substr(eq + 1);
    if (card.line.empty()) {
        why = "no line after '='";
        return false;
    }
    std::vector<std::string> fields;
    std::string head = word.substr(0, eq);
    for (size_t start = 0;;) {
        size_t comma = head.find(',', start);
        fields.push_back(head.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    card.once = false;
    if (fields.size() >= 3 && upper(fields.back()) == "ONCE") {
        card.once = true;
        fields.pop_back();
    }
    if (fields.size() < 2 || fields.size() > 3) {
        why = "not ADDR,IRQ[,CHIP][,once] before '='";
        return false;
    }
    std::string addr = fields[0];
    if (addr.size() > 2 && addr[0] == '0' && (addr[1] == 'x' || addr[1] == 'X')) addr.erase(0, 2);
    if (!addr.empty() && (addr.back() == 'h' || addr.back() == 'H')) addr.pop_back();
    unsigned long value = 0;
    if (!whole_number(addr, 16, 0xFFFF, value) || value % 8) {
        why = "the address '" + fields[0] + "' is not a hex I/O address that is a multiple of 8";
        return false;
    }
    card.addr = static_cast<uint16_t>(value);
    if (!whole_number(fields[1], 10, 15, value) || !vpc::irq_on_bus(static_cast<int>(value))) {
        why =
            "the IRQ '" + fields[1] + "' is not one a card can be jumpered to (2-7, 9-12, 14, 15)";
        return false;
    }
    card.irq = static_cast<int>(value);
    card.type = vpc::chip::ns16550a;
    if (fields.size() == 3) {
        std::string chip = upper(fields[2]);
        const vpc::chip_config* found = nullptr;
        for (const auto& c : vpc::chip_table) // named in capitals there
            if (chip == c.name) found = &c;
        if (!found) {
            why = "the chip '" + fields[2] + "' is not " + chip_names();
            return false;
        }
        card.type = found->type;
    }
    return true;
}

bool parse_wiring(const std::string& text, std::vector<card_wiring>& cards, std::string& error) {
    cards.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !blank(text[end]))
            ++end;
        std::string word = text.substr(i, end - i);
        i = end;
        card_wiring card;
        std::string why;
        if (!parse_card(word, card, why)) {
            error = "LINEA_WIRING: '" + word + "': " + why +
                    " (each card is ADDR,IRQ[,CHIP][,once]=LINE, e.g. 3F8,4,16550A=/dev/ttyUSB0)";
            return false;
        }
        for (const auto& c : cards)
            if (c.addr == card.addr) {
                error = "LINEA_WIRING: two cards at " + card_name(card.addr);
                return false;
            }
        cards.push_back(card);
    }
    if (cards.empty()) {
        error = "LINEA_WIRING is set but names no card (e.g. LINEA_WIRING='3F8,4=loopback')";
        return false;
    }
    return true;
}

} // namespace host
