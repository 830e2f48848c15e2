/*
 * Answers queries about a run by scanning the event lists from front to back, so results keep the
 * order in which events were recorded. The filters return copies, which stay valid when the lists
 * later grow or are emptied. The text report reuses the console, wire and hex helpers, and only
 * clear() changes the record.
 */
#include "platform/vpc/record.h"

#include <cstdio>

namespace vpc {

// A byte of 00h stays in the result, so its length is size(), not what a C string function finds.
std::string record::wire_bytes(uint16_t base) const {
    std::string s;
    for (const auto& w : wire)
        if (!base || w.base == base) s += static_cast<char>(w.c.byte);
    return s;
}

// With base 0 the cards' characters come interleaved, and the base stored beside each one is
// dropped.
std::vector<wire_char> record::wire_chars(uint16_t base) const {
    std::vector<wire_char> v;
    for (const auto& w : wire)
        if (!base || w.base == base) v.push_back(w.c);
    return v;
}

std::vector<mcr_level> record::mcr_levels(uint16_t base) const {
    std::vector<mcr_level> v;
    for (const auto& m : mcr_changes)
        if (!base || m.base == base) v.push_back(m);
    return v;
}

std::string record::console_bytes() const {
    std::string s;
    for (const auto& w : console)
        s += w.bytes;
    return s;
}

std::vector<port_access> record::accesses(uint16_t port) const {
    std::vector<port_access> v;
    for (const auto& a : ports)
        if (a.port == port) v.push_back(a);
    return v;
}

std::vector<port_access> record::writes_to(uint16_t port) const {
    std::vector<port_access> v;
    for (const auto& a : ports)
        if (a.port == port && a.write) v.push_back(a);
    return v;
}

std::vector<port_access> record::reads_of(uint16_t port) const {
    std::vector<port_access> v;
    for (const auto& a : ports)
        if (a.port == port && !a.write) v.push_back(a);
    return v;
}

size_t record::interrupts_on(uint8_t vector) const {
    size_t n = 0;
    for (const auto& i : interrupts)
        if (i.vector == vector) ++n;
    return n;
}

// The whole text must match: "ctrl-c" does not find "ctrl-c taken".
bool record::has_note(const std::string& text) const {
    for (const auto& n : notes)
        if (n.text == text) return true;
    return false;
}

std::string hex(const std::string& bytes) {
    std::string s;
    char b[4];
    for (char c : bytes) {
        // Without the cast, a signed char such as FFh would be sign-extended and print as more
        // than two digits.
        std::snprintf(b, sizeof b, "%02X", static_cast<uint8_t>(c));
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

std::string record::tail(size_t n) const {
    std::string s;
    char line[96];
    // The comparison keeps the unsigned subtraction from wrapping: 30 accesses with n = 24 start
    // at index 6, printed as #7, while 10 accesses start at 0.
    size_t from = ports.size() > n ? ports.size() - n : 0;
    std::snprintf(line, sizeof line, "last %zu of %zu port accesses:\n", ports.size() - from,
                  ports.size());
    s += line;
    for (size_t i = from; i < ports.size(); ++i) {
        const port_access& a = ports[i];
        std::snprintf(line, sizeof line, "  #%zu %10.3f us %s %03Xh %02Xh%s\n", i + 1,
                      static_cast<double>(a.time) / 1000.0, a.write ? "out" : "in ", a.port,
                      a.value, a.depth ? " (in handler)" : "");
        s += line;
    }
    std::string out = console_bytes();
    // Cut before escaping, so 200 counts raw bytes and no \xNN sequence is split.
    if (out.size() > 200) out = out.substr(out.size() - 200);
    s += "standard output ends: \"";
    for (char c : out) {
        if (c >= 0x20 && c < 0x7F) {
            s += c;
        } else {
            std::snprintf(line, sizeof line, "\\x%02X", static_cast<uint8_t>(c));
            s += line;
        }
    }
    s += "\"\nwire: " + hex(wire_bytes()) + "\n";
    for (const auto& nt : notes)
        s += "note: " + nt.text + "\n";
    return s;
}

void record::clear() {
    *this = record();
}

} // namespace vpc
