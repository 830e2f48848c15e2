#include "platform/host/trace/trace_writer.h"

#include <algorithm>
#include <cctype>

namespace host {

std::unique_ptr<line_trace> open_trace(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "LINEA_TRACE is empty: it names the file the trace is written to";
        return nullptr;
    }
    auto out = open_session_file(path, "LINEA_TRACE", "the trace", file_start::truncate, error);
    if (!out) return nullptr;
    size_t n = path.size();
    bool vcd = n >= 4 && std::equal(path.end() - 4, path.end(), ".vcd", [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    return vcd ? make_vcd_trace(std::move(out)) : make_text_trace(std::move(out));
}

// ---- what the probe hears ----

line_trace::line_trace(std::unique_ptr<session_file> out) : out_(std::move(out)) {}

line_trace::~line_trace() = default;

const char* line_trace::signal_name(signal s) {
    static const char* const names[] = {"dtr", "rts", "break", "cts", "dsr", "ri", "dcd"};
    return names[static_cast<int>(s)];
}

void line_trace::programmed(vtime t, const vpc::uart& u) {
    if (card_) return;
    card_ = &u;
    start_ = t;
    begin(u);
    // The levels the card starts from, every one of them once.
    vpc::modem_inputs in = u.inputs();
    const bool now[7] = {u.dtr_pin(), u.rts_pin(), (u.lcr() & vpc::lcr_break) != 0, in.cts, in.dsr,
                         in.ri,       in.dcd};
    for (int i = 0; i < 7; ++i) {
        levels_[i] = now[i];
        level(0, static_cast<signal>(i), now[i]);
    }
}

// The host writes the trace out as the session runs (write_out); a burst fills no more than
// a block meanwhile.
void line_trace::after(vtime) {
    if (out().size() >= session_file::block_size) out_->write_out();
}

void line_trace::write_out(vtime t) {
    if (!card_ || finished_) return;
    settle(since_start(t > start_ ? t : start_), false);
    out_->write_out();
}

bool line_trace::holding() const {
    return card_ && !finished_ && out_->ok() && (!out_->buffer().empty() || keeps());
}

void line_trace::line_control(vtime t, const vpc::uart& u, const vpc::line_format& f, bool dlab) {
    // While the divisor latch is switched in the program is still setting the card up; the
    // format counts once it is done.
    if (!follows(u) || dlab || (format_shown_ && f == format_)) return;
    format_ = f;
    format_shown_ = true;
    format(since_start(t), f);
    after(t);
}

void line_trace::char_sent(const vpc::uart& u, const vpc::wire_char& c) {
    if (!follows(u)) return;
    sent(since_start(c.start), c);
    after(c.start);
}

void line_trace::char_arriving(vtime t, const vpc::uart& u, const vpc::line_char& c,
                               const vpc::line_format& f) {
    if (!follows(u)) return;
    uint8_t errors = c.errors;
    if (f.parity == 'N') errors &= static_cast<uint8_t>(~vpc::lsr_pe); // no parity bit
    uint8_t mask = static_cast<uint8_t>(0xFF >> (8 - f.data_bits));
    arriving(since_start(t), static_cast<uint8_t>(c.byte & mask), errors, f);
    after(t);
}

void line_trace::overrun(vtime t, const vpc::uart& u, uint8_t lost) {
    if (!follows(u)) return;
    overran(since_start(t), lost, ++overruns_);
    after(t);
}

void line_trace::set_level(vtime t, signal s, bool on) {
    bool& was = levels_[static_cast<int>(s)];
    if (was == on) return;
    was = on;
    level(since_start(t), s, on);
}

void line_trace::outputs_changed(vtime t, const vpc::uart& u, bool dtr, bool rts) {
    if (!follows(u)) return;
    set_level(t, signal::dtr, dtr);
    set_level(t, signal::rts, rts);
    after(t);
}

void line_trace::break_changed(vtime t, const vpc::uart& u, bool on) {
    if (!follows(u)) return;
    set_level(t, signal::brk, on);
    after(t);
}

void line_trace::inputs_changed(vtime t, const vpc::uart& u, const vpc::modem_inputs& in) {
    if (!follows(u)) return;
    set_level(t, signal::cts, in.cts);
    set_level(t, signal::dsr, in.dsr);
    set_level(t, signal::ri, in.ri);
    set_level(t, signal::dcd, in.dcd);
    after(t);
}

// The ring drops a byte when it is full: the handler takes it from the card and does not
// advance its head. So what the handler read from the Receiver Buffer in one run, less how
// far the head moved, is what the ring dropped.
void line_trace::receiver_read(vtime, const vpc::uart& u) {
    if (follows(u) && handler_depth_ > 0) ++reads_;
}

void line_trace::handler_entered(vtime, uint8_t) {
    if (handler_depth_++ || !ring) return;
    ring_before_ = ring();
    reads_ = 0;
}

void line_trace::handler_left(vtime t, uint8_t) {
    if (--handler_depth_ || !ring || !card_ || !reads_) return;
    ring_view now = ring();
    if (now.limit <= 0 || now.limit != ring_before_.limit) return;
    unsigned moved =
        static_cast<unsigned>(((now.head - ring_before_.head) % now.limit + now.limit) % now.limit);
    if (reads_ <= moved) return;
    unsigned dropped = reads_ - moved;
    ring_drops_ += dropped;
    ring_dropped(since_start(t), dropped, ring_drops_);
    after(t);
}

void line_trace::wait_started(vtime t, uint16_t ms) {
    if (!card_) return;
    wait(since_start(t), ms);
    after(t);
}

void line_trace::wait_ended(vtime t) {
    if (!card_) return;
    wait_over(since_start(t));
    after(t);
}

bool line_trace::finish(vtime t) {
    if (finished_) return out_->ok();
    finished_ = true;
    if (!card_)
        begin_without_card();
    else
        settle(since_start(t > start_ ? t : start_), true);
    out_->close();
    return out_->ok();
}

} // namespace host
