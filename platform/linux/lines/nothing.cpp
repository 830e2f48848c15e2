// nothing: a card with nothing on its connector: the run goes on as on a PC, but the person at the
// keyboard is told once, when the program opens the card, where its line would be named.
#include <cstdio>

#include "platform/linux/host.h"
#include "platform/linux/lines/kinds.h"

namespace host {

namespace {
class nothing_line : public vpc::no_line {
  public:
    nothing_line(const std::string& card, const std::string& example)
        : card_(card), example_(example) {}
    void card_touched(vtime) override {
        report("the card at " + card_ + " is wired to nothing; LINEA_WIRING names its line, e.g. " +
               "LINEA_WIRING='" + example_ + "'");
    }

  private:
    std::string card_, example_;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_nothing(const line_request& r, std::string&) {
    char example[32];
    std::snprintf(example, sizeof example, "%X,%d=loopback", r.addr, r.irq);
    return std::make_unique<nothing_line>(r.card, example);
}

} // namespace host
