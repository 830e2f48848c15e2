// nothing: a card with nothing on its connector: the run goes on as on a PC, but the person at the
// keyboard is told once, when the program opens the card, where its line would be named (or,
// for a serial port left alone because it is the kernel's console, that it is, and another
// line instead: typed keys and new settings must not reach the machine's own console).
#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/services.h"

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
    std::string example =
        setting_card(r.addr, r.irq, r.console.empty() ? "loopback" : "/dev/ttyUSB0");
    return std::make_unique<nothing_line>(notice::wired_to_nothing(r, example));
}

} // namespace host
