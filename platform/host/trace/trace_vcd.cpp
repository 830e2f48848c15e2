// The line trace as a Value Change Dump (IEEE 1364), in steps of 1 us, for waveform viewers
// (GTKWave) and logic analysers' protocol decoders (sigrok, PulseView):
//
//   TXD, RXD   the data lines as bits at TTL level: idle high (mark), the start bit low,
//              the data bits LSB first, the parity bit, the stop bits high; the program's
//              break holds TXD low. A character the far end sent with a parity or framing
//              error carries a wrong parity bit or a low stop bit; a break from the far end
//              holds RXD low for its character time and 1 us more (a break is spacing for
//              longer than a character).
//   DTR, RTS, CTS, DSR, DCD, RI   the modem lines, 1 when asserted
//   TX_DATA, RX_DATA   the character's value (0-255) while its data bits are on the line,
//              -1 between characters (real variables: a multi-bit vector stops sigrok's
//              VCD reader before 0.6, a real it passes over)
//   WAIT       1 while the program waits (wait_ms)
//   OVERRUN, RING_DROP   a 1 us pulse where the card lost a character, where the ring
//              dropped bytes (the text trace says which and how many)
//
// The header's comment names the card and the line format the program set. (sigrok before
// 0.6 stops reading at a comment among the value changes, so there are none.)
//
// A character's bit edges are known as it begins, ahead of what happens meanwhile on the
// other lines, so changes are held in time order per source and merged when the model's
// time has passed them.
#include <charconv>
#include <deque>

#include "platform/host/card_name.h"
#include "platform/host/trace/trace_writer.h"

namespace host {

namespace {

// Signals as the file names them, and two of the trace's own.
enum sig : uint8_t {
    s_txd,
    s_rxd,
    s_dtr,
    s_rts,
    s_cts,
    s_dsr,
    s_dcd,
    s_ri,
    s_tx_data,
    s_rx_data,
    s_wait,
    s_overrun,
    s_ring_drop,
    s_count,             // those above are in the file
    s_tx_bits = s_count, // the transmitter's bits; TXD is them unless the break bit is on
    s_break,
    s_all
};

const char* const sig_names[s_count] = {"TXD",  "RXD",     "DTR",      "RTS",     "CTS",
                                        "DSR",  "DCD",     "RI",       "TX_DATA", "RX_DATA",
                                        "WAIT", "OVERRUN", "RING_DROP"};

struct change {
    uint64_t us;
    uint8_t sig;
    int32_t value;
};

uint64_t to_us(vtime t) {
    return (t + 500) / 1000;
}

class vcd_trace : public line_trace {
  public:
    using line_trace::line_trace;

  protected:
    void begin(const vpc::uart& u) override {
        card_ = "card " + card_name(u.base()) + " IRQ " + std::to_string(u.irq()) + " " +
                u.config().name;
        scope_ = "card_" + card_name(u.base());
        scope_.pop_back(); // "card_3F8"
        for (int s = 0; s < s_all; ++s)
            state_[s] = written_[s] = -2;
        state_[s_txd] = state_[s_rxd] = state_[s_tx_bits] = 1;
        state_[s_tx_data] = state_[s_rx_data] = -1;
        state_[s_break] = state_[s_wait] = state_[s_overrun] = state_[s_ring_drop] = 0;
    }
    void begin_without_card() override {
        card_ = "no card was programmed";
        scope_.clear();
        header();
    }

    // The header goes out with the first value changes, once the program has set the format.
    void format(vtime, const vpc::line_format& f) override {
        if (format_.empty()) format_ = f.text();
    }

    void sent(vtime t, const vpc::wire_char& c) override {
        frame(tx_, s_tx_bits, s_tx_data, t, c.byte, 0, c.format);
    }
    void arriving(vtime t, uint8_t byte, uint8_t errors, const vpc::line_format& f) override {
        frame(rx_, s_rxd, s_rx_data, t, byte, errors, f);
    }
    void overran(vtime t, uint8_t, uint64_t) override { pulse(t, s_overrun); }
    void ring_dropped(vtime t, unsigned, uint64_t) override { pulse(t, s_ring_drop); }
    void level(vtime t, signal s, bool on) override {
        static const uint8_t sigs[] = {s_dtr, s_rts, s_break, s_cts, s_dsr, s_ri, s_dcd};
        other_.push_back({to_us(t), sigs[static_cast<int>(s)], on ? 1 : 0});
    }
    void wait(vtime t, uint16_t) override { other_.push_back({to_us(t), s_wait, 1}); }
    void wait_over(vtime t) override { other_.push_back({to_us(t), s_wait, 0}); }

    bool keeps() const override {
        return !tx_.empty() || !rx_.empty() || !other_.empty() || !pulse_ends_.empty();
    }

    void settle(vtime t, bool end) override {
        uint64_t upto = end ? UINT64_MAX : to_us(t);
        merge(upto);
        if (end) {
            // The file ends on a time stamp, so that the last values have a length in a
            // viewer: at the end's time, or just after changes already past it (a character
            // still on the line when the run was stopped).
            uint64_t now = to_us(t);
            if (!stamped_)
                stamp(now);
            else if (changed_since_stamp_)
                stamp(std::max(now, last_us_ + 1));
            else if (now > last_us_)
                stamp(now);
        }
    }

  private:
    void header() {
        out() += "$version linea trace 1 $end\n$comment " + card_;
        if (!format_.empty()) out() += ", " + format_;
        out() += "; time 0 is when the program first wrote to the card $end\n"
                 "$timescale 1 us $end\n";
        if (!scope_.empty()) {
            out() += "$scope module " + scope_ + " $end\n";
            for (int s = 0; s < s_count; ++s) {
                bool real = s == s_tx_data || s == s_rx_data;
                out() += real ? "$var real 64 " : "$var wire 1 ";
                out() += id(s);
                out() += ' ';
                out() += sig_names[s];
                out() += " $end\n";
            }
            out() += "$upscope $end\n";
        }
        out() += "$enddefinitions $end\n";
    }

    static char id(int s) { return static_cast<char>('!' + s); }

    void pulse(vtime t, uint8_t s) {
        other_.push_back({to_us(t), s, 1});
        pulse_ends_.push_back({to_us(t) + 1, s, 0});
    }

    // One character's edges: start bit, data bits, parity, stop bits; the value signal over
    // the data bits.
    void frame(std::deque<change>& q, uint8_t line, uint8_t value, vtime t, uint8_t byte,
               uint8_t errors, const vpc::line_format& f) {
        vtime bit = f.bit_time();
        vtime end = t + f.frame_time();
        // A break's line goes high again a little after its character time (a break is
        // spacing for longer than a character), unless the next character starts first.
        if (!q.empty() && q.back().us > to_us(t)) q.back().us = to_us(t);
        if (errors & vpc::lsr_bi) {
            q.push_back({to_us(t), line, 0});
            q.push_back({to_us(end) + 1, line, 1});
            return;
        }
        int level = 1;
        auto edge = [&](vtime at, int v) {
            if (v == level) return;
            level = v;
            q.push_back({to_us(at), line, v});
        };
        edge(t, 0);
        int ones = 0;
        for (int i = 0; i < f.data_bits; ++i) {
            int b = (byte >> i) & 1;
            ones += b;
            edge(t + (1 + i) * bit, b);
            if (i == 0) q.push_back({to_us(t + bit), value, byte});
        }
        vtime after_data = t + (1 + f.data_bits) * bit;
        q.push_back({to_us(after_data), value, -1});
        if (f.parity != 'N') {
            int p = f.parity == 'E'   ? ones & 1
                    : f.parity == 'O' ? !(ones & 1)
                    : f.parity == 'M' ? 1
                                      : 0;
            if (errors & vpc::lsr_pe) p = !p;
            edge(after_data, p);
            after_data += bit;
        }
        // A framing error: the first stop bit was found spacing.
        edge(after_data, (errors & vpc::lsr_fe) ? 0 : 1);
        edge(end, 1);
    }

    // Writes every change before `upto`, in time order, each time step once.
    void merge(uint64_t upto) {
        std::deque<change>* queues[4] = {&tx_, &rx_, &other_, &pulse_ends_};
        for (;;) {
            uint64_t t = UINT64_MAX;
            for (auto* q : queues)
                if (!q->empty() && q->front().us < t) t = q->front().us;
            if (t == UINT64_MAX || t >= upto) break;
            for (auto* q : queues)
                while (!q->empty() && q->front().us == t) {
                    state_[q->front().sig] = q->front().value;
                    q->pop_front();
                }
            state_[s_txd] = state_[s_tx_bits] && !state_[s_break];
            write_step(t);
        }
    }

    void stamp(uint64_t t) {
        out() += '#';
        number(t);
        out() += '\n';
        last_us_ = t;
        stamped_ = true;
        changed_since_stamp_ = false;
    }

    void write_step(uint64_t t) {
        bool first = !stamped_;
        bool any = first;
        for (int s = 0; s < s_count && !any; ++s)
            any = state_[s] != written_[s];
        if (!any) return;
        if (first) header();
        if (first && t > 0) {
            stamp(0); // the levels the card started from
            dump_all();
            first = false;
        }
        stamp(t);
        if (first) {
            dump_all();
        } else {
            for (int s = 0; s < s_count; ++s)
                if (state_[s] != written_[s]) value(s);
        }
    }

    void dump_all() {
        out() += "$dumpvars\n";
        for (int s = 0; s < s_count; ++s)
            value(s);
        out() += "$end\n";
    }

    void value(int s) {
        written_[s] = state_[s];
        changed_since_stamp_ = true;
        if (s == s_tx_data || s == s_rx_data) {
            out() += 'r';
            number(state_[s]);
            out() += ' ';
        } else {
            out() += state_[s] ? '1' : '0';
        }
        out() += id(s);
        out() += '\n';
    }

    void number(int64_t n) {
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, n);
        out().append(digits, r.ptr);
    }

    std::string card_, scope_, format_;
    std::deque<change> tx_, rx_, other_, pulse_ends_;
    int32_t state_[s_all] = {};
    int32_t written_[s_all] = {};
    uint64_t last_us_ = 0;
    bool stamped_ = false;
    bool changed_since_stamp_ = false;
};

} // namespace

std::unique_ptr<line_trace> make_vcd_trace(std::unique_ptr<session_file> out) {
    return std::make_unique<vcd_trace>(std::move(out));
}

} // namespace host
