// The kinds of line linea.exe's wiring can name, by the prefix of the line's text, and
// `nothing` as Windows says it.
#include <winsock2.h>

#include <cctype>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/services.h"
#include "platform/windows/windows_lines.h"

namespace host {

const line_kind line_kinds[] = {
    {"loopback", true, make_loopback, "loopback"},
    {"COM", false, win::make_com, "COM3"},
    {"\\\\.\\", false, win::make_com, "\\\\.\\COM12"},
    {"nothing", true, win::make_nothing, "nothing"},
    {"rfc2217:", false, make_rfc2217, "rfc2217:HOST:PORT"},
    {"tcp:", false, make_tcp, "tcp:HOST:PORT"},
    {"tcp-listen:", false, make_tcp_listen, "tcp-listen:PORT"},
};
const size_t line_kind_count = sizeof line_kinds / sizeof line_kinds[0];

// Windows names its devices in any case (com3 is COM3, \\.\com12 is \\.\COM12): a COM
// port's prefix is matched so. The other kinds are linea's own words, spelt as on Linux.
static bool starts_with(const std::string& text, const line_kind& k) {
    std::string prefix = k.prefix;
    if (k.whole ? text.size() != prefix.size() : text.size() < prefix.size()) return false;
    bool any_case = k.make == win::make_com;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (any_case ? std::toupper(a) != std::toupper(b) : a != b) return false;
    }
    return true;
}

std::unique_ptr<vpc::serial_line> make_line(line_request r, std::string& error) {
    for (size_t i = 0; i < line_kind_count; ++i) {
        const line_kind& k = line_kinds[i];
        if (!starts_with(r.text, k)) continue;
        r.rest = r.text.substr(std::string(k.prefix).size());
        return k.make(r, error);
    }
    error = notice::unknown_line(r, line_forms());
    return nullptr;
}

std::string line_forms() {
    std::string s;
    for (size_t i = 0; i < line_kind_count; ++i)
        s += (i ? ", " : "") + std::string(line_kinds[i].example);
    return s;
}

} // namespace host

namespace win {

namespace {
class nothing_line : public vpc::no_line {
  public:
    explicit nothing_line(const std::string& text) : text_(text) {}
    void card_touched(vpc::vtime) override { host::report(text_); }

  private:
    std::string text_;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_nothing(const host::line_request& r, std::string&) {
    std::string example = host::setting_card(r.addr, r.irq, "COM3");
    return std::make_unique<nothing_line>(host::notice::wired_to_nothing(r, example));
}

} // namespace win
