// The text form of the line trace: a header line with the form's version, then one event a
// line, "TIME EVENT ...", TIME in whole microseconds since the card was first programmed.
//
//   format 9600 8N1           the line format once it is set, and whenever it changes
//   tx 41 'A'                 a character begins on TxD (hex, and the character when printable;
//                             "in-break" when the break bit holds the line spacing)
//   rx 41 'A'                 a character begins on RxD; "parity", "framing" as it carries them
//   rx 00 break               the far end held the line spacing for a whole character
//   overrun 42 'B' total 3    the card lost that character (holding register or FIFO full)
//   ring-drop 5 total 12      the program's receive ring was full: bytes it dropped
//   dtr 1, rts 0, break 1     the program's outputs (the card's pins)
//   cts 1, dsr 1, ri 0, dcd 1 the far end's
//   wait 500 / wait-end       the program waits (a script's @P, the settling pauses)
//   end                       the session is over
#include <charconv>

#include "platform/host/card_name.h"
#include "platform/host/trace/trace_writer.h"

namespace host {

namespace {

class text_trace : public line_trace {
  public:
    using line_trace::line_trace;

  protected:
    void begin(const vpc::uart& u) override {
        out() += "linea trace 1: card " + card_name(u.base()) + " IRQ " + std::to_string(u.irq()) +
                 " " + u.config().name +
                 "; times in microseconds since the card was first programmed\n";
    }
    void begin_without_card() override { out() += "linea trace 1: no card was programmed\n"; }
    void format(vtime t, const vpc::line_format& f) override {
        event(t, "format ");
        out() += f.text();
        out() += '\n';
    }
    void sent(vtime t, const vpc::wire_char& c) override {
        event(t, "tx ");
        character(c.byte);
        if (c.in_break) out() += " in-break";
        out() += '\n';
    }
    void arriving(vtime t, uint8_t byte, uint8_t errors, const vpc::line_format&) override {
        event(t, "rx ");
        if (errors & vpc::lsr_bi) {
            out() += "00 break\n";
            return;
        }
        character(byte);
        if (errors & vpc::lsr_pe) out() += " parity";
        if (errors & vpc::lsr_fe) out() += " framing";
        out() += '\n';
    }
    void overran(vtime t, uint8_t lost, uint64_t total) override {
        event(t, "overrun ");
        character(lost);
        out() += " total ";
        number(total);
        out() += '\n';
    }
    void ring_dropped(vtime t, unsigned n, uint64_t total) override {
        event(t, "ring-drop ");
        number(n);
        out() += " total ";
        number(total);
        out() += '\n';
    }
    void level(vtime t, signal s, bool on) override {
        event(t, signal_name(s));
        out() += on ? " 1\n" : " 0\n";
    }
    void wait(vtime t, uint16_t ms) override {
        event(t, "wait ");
        number(ms);
        out() += '\n';
    }
    void wait_over(vtime t) override { event(t, "wait-end\n"); }
    void settle(vtime t, bool end) override {
        if (end) event(t, "end\n");
    }

  private:
    void number(uint64_t n) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, n);
        out().append(digits, r.ptr);
    }
    void event(vtime t, const char* what) {
        number(t / 1000);
        out() += ' ';
        out() += what;
    }
    void character(uint8_t b) {
        static const char hex[] = "0123456789ABCDEF";
        out() += hex[b >> 4];
        out() += hex[b & 15];
        if (b >= 0x20 && b < 0x7F) {
            out() += " '";
            out() += static_cast<char>(b);
            out() += '\'';
        }
    }
};

} // namespace

std::unique_ptr<line_trace> make_text_trace(std::unique_ptr<session_file> out) {
    return std::make_unique<text_trace>(std::move(out));
}

} // namespace host
