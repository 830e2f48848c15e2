// The line trace (LINEA_TRACE=PATH): what a logic analyser clipped onto the card's
// connector would record, with what the program did to the card, written to a file as the
// session runs. PATH ending in .vcd gives a Value Change Dump (IEEE 1364) for waveform
// viewers and protocol decoders; any other path the text form, one event a line:
//
//   linea trace 1: card 3F8h IRQ 4 16550A; times in microseconds since the card was first
//   programmed 0 dtr 0 3 format 9600 8N1 154 tx 41 'A' 1195 rx 41 'A'
//
// The trace follows the first card the program programs (linea drives one port a run).
// Times count from that first register write. The model reports to a vpc::trace_probe; the
// probe's bookkeeping (which card, since when, what changed, the ring) is here, and the two
// file forms are text.cpp and vcd.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/session_file.h"
#include "platform/vpc/program_view.h"
#include "platform/vpc/trace.h"
#include "platform/vpc/uart.h"

namespace host {

using vpc::vtime;

using vpc::ring_view;

class line_trace : public vpc::trace_probe {
  public:
    explicit line_trace(std::unique_ptr<session_file> out);
    ~line_trace() override;

    // Looks at the program's ring, vpc::program_ring (unset: ring drops are not traced).
    std::function<ring_view()> ring;

    // The session is over at t: everything still held goes out and the file is closed.
    // False when the file could not be written.
    bool finish(vtime t);
    // While the session runs: what happened before t goes to the file. Nothing is reported
    // before t any more (the machine's cards have come up to t).
    void write_out(vtime t);
    bool holding() const; // something is not in the file yet

    // ---- the probe ----
    void programmed(vtime t, const vpc::uart& u) final;
    void line_control(vtime t, const vpc::uart& u, const vpc::line_format& f, bool dlab) final;
    void char_sent(const vpc::uart& u, const vpc::wire_char& c) final;
    void char_arriving(vtime t, const vpc::uart& u, const vpc::line_char& c,
                       const vpc::line_format& f) final;
    void overrun(vtime t, const vpc::uart& u, uint8_t lost) final;
    void outputs_changed(vtime t, const vpc::uart& u, bool dtr, bool rts) final;
    void break_changed(vtime t, const vpc::uart& u, bool on) final;
    void inputs_changed(vtime t, const vpc::uart& u, const vpc::modem_inputs& in) final;
    void receiver_read(vtime t, const vpc::uart& u) final;
    void handler_entered(vtime t, uint8_t vector) final;
    void handler_left(vtime t, uint8_t vector) final;
    void wait_started(vtime t, uint16_t ms) final;
    void wait_ended(vtime t) final;

  protected:
    // What the two forms write. Times are nanoseconds since the card was first programmed;
    // each call's time is at or after the one before.
    virtual void begin(const vpc::uart& u) = 0;
    virtual void begin_without_card() = 0; // the session ended before it programmed one
    virtual void format(vtime t, const vpc::line_format& f) = 0;
    virtual void sent(vtime t, const vpc::wire_char& c) = 0; // c's times are absolute
    virtual void arriving(vtime t, uint8_t byte, uint8_t errors, const vpc::line_format& f) = 0;
    virtual void overran(vtime t, uint8_t lost, uint64_t total) = 0;
    virtual void ring_dropped(vtime t, unsigned n, uint64_t total) = 0;
    enum class signal { dtr, rts, brk, cts, dsr, ri, dcd };
    virtual void level(vtime t, signal s, bool on) = 0;
    virtual void wait(vtime t, uint16_t ms) = 0;
    virtual void wait_over(vtime t) = 0;
    // Called now and then (write_out) and at the end: what may be written up to t goes
    // into the buffer.
    virtual void settle(vtime t, bool end) = 0;
    // Changes kept back for settle to write.
    virtual bool keeps() const { return false; }

    static const char* signal_name(signal s);
    vtime since_start(vtime t) const { return t - start_; }
    std::string& out() { return out_->buffer(); }

  private:
    bool follows(const vpc::uart& u) const { return card_ == &u; }
    void after(vtime t);
    void set_level(vtime t, signal s, bool on);

    std::unique_ptr<session_file> out_;
    const vpc::uart* card_ = nullptr;
    vtime start_ = 0;
    bool finished_ = false;
    bool levels_[7] = {};
    vpc::line_format format_;
    bool format_shown_ = false;
    uint64_t overruns_ = 0, ring_drops_ = 0;
    // One run of the receive handler: the ring's head when it began, and the Receiver
    // Buffer reads since.
    int handler_depth_ = 0;
    ring_view ring_before_ = {0, 0};
    unsigned reads_ = 0;
};

// The trace for LINEA_TRACE's value: the file made (truncated) at once, VCD for a path
// ending in .vcd. Null with a message when the file cannot be written.
std::unique_ptr<line_trace> open_trace(const std::string& path, std::string& error);

// The text form and the VCD form on an open file (open_trace picks one).
std::unique_ptr<line_trace> make_text_trace(std::unique_ptr<session_file> out);
std::unique_ptr<line_trace> make_vcd_trace(std::unique_ptr<session_file> out);

} // namespace host
