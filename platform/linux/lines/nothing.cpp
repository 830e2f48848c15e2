// nothing: a card with nothing on its connector: the run goes on as on a PC, but the person at the
// keyboard is told once, when the program opens the card, where its line would be named (or,
// for a serial port left alone because it is the kernel's console, how to wire it all the same).
#include "platform/linux/host.h"
#include "platform/linux/lines/kinds.h"
#include "platform/linux/lines/wiring.h"

namespace host {

namespace {
class nothing_line : public vpc::no_line {
  public:
    explicit nothing_line(const std::string& text) : text_(text) {}
    void card_touched(vtime) override { report(text_); }

  private:
    std::string text_;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_nothing(const line_request& r, std::string&) {
    std::string text = "the card at " + r.card + " is wired to nothing";
    if (r.console.empty())
        text += "; LINEA_WIRING names its line, e.g. LINEA_WIRING='" +
                setting_card(r.addr, r.irq, "loopback") + "'";
    else
        text += ", not to " + r.console +
                ": that is the kernel's console; to wire it all the same, LINEA_WIRING='" +
                setting_card(r.addr, r.irq, r.console) + "'";
    return std::make_unique<nothing_line>(text);
}

} // namespace host
