// The far end of a serial card's cable.
//
// A card's UART talks to a serial_line: what the UART shifts out (with the line format it
// used), the levels of its DTR and RTS pins and of its break bit go to the line; what the
// far end puts on the wire comes back as characters with the time their start bit may
// begin, and the modem inputs (CTS, DSR, RI, DCD) as levels over time. The UART paces
// reception itself: one character takes one frame time at the programmed rate, so bytes
// that the far end offers faster than that queue up behind each other as on a real wire.
//
// Here: nothing connected, a loopback plug, and a scripted peer for tests. The Linux host's
// lines (a serial device, a pty, sockets) live in platform/linux/lines/ behind the same
// interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vpc/time_queue.h"
#include "platform/vpc/vtime.h"

namespace vpc {

// Start bit, data bits, parity and stop bits at divisor x 16 clocks of 1.8432 MHz.
struct line_format {
    uint16_t divisor = 12;   // 0 counts as 65536
    uint8_t data_bits = 5;   // 5..8
    char parity = 'N';       // N, O, E, M (stick 1), S (stick 0)
    uint8_t stop_halves = 2; // 2 = 1 stop bit, 3 = 1.5, 4 = 2

    double baud() const;
    uint32_t rate() const; // baud() to the nearest whole number: 9600, 2 for divisor 0
    vtime bit_time() const;
    vtime frame_time() const; // one whole character on the wire
    std::string text() const; // "9600 8N1"
    bool operator==(const line_format& o) const {
        return divisor == o.divisor && data_bits == o.data_bits && parity == o.parity &&
               stop_halves == o.stop_halves;
    }
    bool operator!=(const line_format& o) const { return !(*this == o); }
};

// One character the UART put on the wire.
struct wire_char {
    vtime start = 0; // start bit begins
    vtime end = 0;   // last stop bit ends: the far end has it
    uint8_t byte = 0;
    line_format format;
    bool in_break = false; // the break bit held the line spacing meanwhile
};

// Errors a character from the far end can carry: the Line Status bits it sets.
enum : uint8_t {
    lsr_pe = 0x04, // parity error
    lsr_fe = 0x08, // framing error: no stop bit where one belongs
    lsr_bi = 0x10, // break: the line held spacing for a whole frame, a 00h with BI and FE
};

// One character from the far end: its start bit begins at `at` at the earliest.
struct line_char {
    vtime at = 0;
    uint8_t byte = 0;
    uint8_t errors = 0;
};

struct modem_inputs {
    bool cts = false, dsr = false, ri = false, dcd = false;
    // By value: the card compares the far end's inputs, a temporary, at every event.
    friend bool operator==(modem_inputs a, modem_inputs b) {
        return a.cts == b.cts && a.dsr == b.dsr && a.ri == b.ri && a.dcd == b.dcd;
    }
};

class serial_line {
  public:
    virtual ~serial_line() = default;

    // The program reached the card for the first time (a host line opens here; one that
    // cannot end the run by throwing run_stop).
    virtual void card_touched(vtime) {}

    // ---- the card to the far end ----
    virtual void transmitted(const wire_char&) {}
    virtual void outputs_changed(vtime, bool /*dtr*/, bool /*rts*/) {}
    virtual void break_changed(vtime, bool /*on*/) {}
    virtual void format_changed(vtime, const line_format&) {}

    // ---- the far end to the card ----
    // When the next character may start, or never.
    virtual vtime next_arrival() const { return never; }
    // Takes that character (only after next_arrival gave a time).
    virtual line_char take() { return {}; }
    virtual modem_inputs inputs(vtime) const { return {}; }
    // The first time after `after` at which an input changes, or never.
    virtual vtime next_input_change(vtime /*after*/) const { return never; }
    // Called each time the card runs up to t: a far end backed by the host can look at its
    // modem inputs here (what it reads from the host, it reads in the host's poll loop).
    virtual void poll(vtime /*t*/) {}
    // A far end that never does anything: no character, every input off for good. A card
    // on one that the program has not written to has nothing to run.
    virtual bool inert() const { return false; }
};

// Nothing on the connector: the line stays marking, every modem input is off.
class no_line : public serial_line {
  public:
    bool inert() const override { return true; }
};

// A loopback plug on the connector: TxD to RxD, RTS to CTS, DTR to DSR and DCD. What the
// card sends comes back as it was sent, each character as its stop bit ends; a break held
// for at least a frame comes back as one break.
class loopback_plug : public serial_line {
  public:
    void transmitted(const wire_char& c) override;
    void outputs_changed(vtime t, bool dtr, bool rts) override;
    void break_changed(vtime t, bool on) override;
    void format_changed(vtime, const line_format& f) override { format_ = f; }
    vtime next_arrival() const override { return queue_.empty() ? never : queue_.front().at; }
    line_char take() override;
    modem_inputs inputs(vtime t) const override;
    vtime next_input_change(vtime after) const override;

  private:
    struct level {
        vtime time;
        bool dtr, rts;
    };
    time_queue<line_char> queue_;
    std::vector<level> levels_; // the plug's inputs are the card's outputs, over time
    line_format format_;
    vtime break_since_ = never;
};

// A far end that a test scripts: characters and modem inputs at given times, and a record
// of everything the card did to the line.
class scripted_peer : public serial_line {
  public:
    // Room for the few format and level changes a run makes (one block each, not a growth).
    scripted_peer() {
        levels_.reserve(4);
        formats_.reserve(4);
    }

    struct level {
        vtime time;
        bool dtr, rts;
    };

    // The bytes go out one after the other, the first starting at t.
    void send_at(vtime t, const std::string& bytes);
    // One character with errors (lsr_pe, lsr_fe; lsr_bi sends 00h).
    void send_error_at(vtime t, uint8_t byte, uint8_t errors);
    void send_break_at(vtime t) { send_error_at(t, 0x00, lsr_bi | lsr_fe); }
    void set_inputs_at(vtime t, modem_inputs in);
    size_t pending() const { return queue_.size(); } // not yet taken by the card

    // Called for every character the card has put on the wire (for replies: send_at from
    // inside is fine, with a time at or after c.end).
    std::function<void(scripted_peer&, const wire_char&)> on_receive;

    const std::vector<wire_char>& heard() const { return heard_; }
    // Room for the characters a test expects to hear (the fuzz runs, which make many short
    // runs: no reallocation as they come).
    void expect_to_hear(size_t n) { heard_.reserve(n); }
    std::string heard_bytes() const;
    const std::vector<level>& levels() const { return levels_; }
    const std::vector<std::pair<vtime, line_format>>& formats() const { return formats_; }
    const std::vector<std::pair<vtime, bool>>& breaks() const { return breaks_; }

    void transmitted(const wire_char& c) override;
    void outputs_changed(vtime t, bool dtr, bool rts) override { levels_.push_back({t, dtr, rts}); }
    void break_changed(vtime t, bool on) override { breaks_.push_back({t, on}); }
    void format_changed(vtime t, const line_format& f) override { formats_.push_back({t, f}); }
    vtime next_arrival() const override { return queue_.empty() ? never : queue_.front().at; }
    line_char take() override;
    modem_inputs inputs(vtime t) const override;
    vtime next_input_change(vtime after) const override;

  private:
    void enqueue(const line_char& c);
    time_queue<line_char> queue_; // by time
    std::vector<std::pair<vtime, modem_inputs>> input_changes_;
    std::vector<wire_char> heard_;
    std::vector<level> levels_;
    std::vector<std::pair<vtime, line_format>> formats_;
    std::vector<std::pair<vtime, bool>> breaks_;
};

} // namespace vpc
