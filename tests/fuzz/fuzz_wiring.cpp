// The wiring setting's parser fed arbitrary text. What must hold: a setting it takes has
// cards at distinct addresses that are multiples of 8, on IRQs a card can be jumpered to,
// each with a line and no blank in it, and it reads back the same when written out again;
// a setting it refuses gets a message that names LINEA_WIRING.
//
// Input: the setting's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/host/lines/wiring.h"
#include "platform/vpc/record.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "wiring: %s for %s\n", what, vpc::hex(text).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<host::card_wiring> cards;
    std::string error;
    if (!host::parse_wiring(text, cards, error)) {
        if (error.rfind("LINEA_WIRING", 0) != 0)
            fail("a refusal that does not name the setting", text);
        return 0;
    }
    std::set<uint16_t> addresses;
    std::string again;
    for (const auto& c : cards) {
        if (c.addr % 8) fail("an address not a multiple of 8", text);
        bool wired = c.irq == 2 || (c.irq >= 3 && c.irq <= 7) || (c.irq >= 9 && c.irq <= 12) ||
                     c.irq == 14 || c.irq == 15;
        if (!wired) fail("an IRQ no card has", text);
        if (c.line.empty() || c.line.find_first_of(" \t\r\n") != std::string::npos)
            fail("an empty line or one with a blank", text);
        if (!addresses.insert(c.addr).second) fail("two cards at one address", text);
        char head[40];
        std::snprintf(head, sizeof head, "%X,%d,%s%s=", c.addr, c.irq, vpc::chip_info(c.type).name,
                      c.once ? ",once" : "");
        again += std::string(again.empty() ? "" : " ") + head + c.line;
    }
    std::vector<host::card_wiring> read_back;
    if (!host::parse_wiring(again, read_back, error) || !(read_back == cards))
        fail("it does not read back the same", text);
    return 0;
}
