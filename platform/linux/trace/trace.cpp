#include "platform/linux/trace/trace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/host.h"

namespace host {

// ---- the file ----

static const size_t block_size = 64 * 1024;

trace_file::trace_file(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(2 * block_size);
}

trace_file::~trace_file() {
    close();
}

// What may wait for a reader that is slow to take the trace (a FIFO, a pipe): past it the
// reader is taken to have stopped, and the trace stops rather than the session.
static const size_t most_waiting = 16 * block_size;
// At the end, how long the last of the trace waits for a reader that takes nothing more.
static const int last_wait_ms = 250;

void trace_file::stop(const std::string& why) {
    report("LINEA_TRACE: writing the trace to " + path_ + " failed (" + why +
           "); the trace stops here");
    ok_ = false;
    buffer_.clear();
}

// Writes never block (a FIFO's reader may stop reading): what the file does not take now
// waits in the buffer for the next time.
void trace_file::write_out() {
    size_t at = 0;
    while (ok_ && at < buffer_.size()) {
        ssize_t done = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno == EAGAIN) break;
        if (done <= 0) return stop(std::strerror(done < 0 ? errno : EIO));
        at += static_cast<size_t>(done);
    }
    if (!ok_) return buffer_.clear(); // a stopped trace keeps nothing
    buffer_.erase(0, at);
    if (buffer_.size() > most_waiting)
        stop("its reader is " + std::to_string(buffer_.size() / 1024) + " KB behind");
}

void trace_file::close() {
    if (fd_ < 0) return;
    write_out();
    while (ok_ && !buffer_.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, last_wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            stop("its reader took nothing more for " + std::to_string(last_wait_ms) + " ms");
            break;
        }
        write_out();
    }
    if (::close(fd_) != 0 && ok_) {
        report("LINEA_TRACE: closing the trace " + path_ + " failed (" + std::strerror(errno) +
               ")");
        ok_ = false;
    }
    fd_ = -1;
}

std::unique_ptr<line_trace> open_trace(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "LINEA_TRACE is empty: it names the file the trace is written to";
        return nullptr;
    }
    // A FIFO without a reader must not hold the start: O_NONBLOCK refuses it at once
    // (ENXIO). It stays on: a reader that stops must not hold the session either.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        error =
            "LINEA_TRACE: cannot write the trace to " + path + " (" + std::strerror(errno) + ")";
        return nullptr;
    }
    auto out = std::make_unique<trace_file>(fd, path);
    size_t n = path.size();
    bool vcd = n >= 4 && strcasecmp(path.c_str() + n - 4, ".vcd") == 0;
    return vcd ? make_vcd_trace(std::move(out)) : make_text_trace(std::move(out));
}

// ---- what the probe hears ----

line_trace::line_trace(std::unique_ptr<trace_file> out) : out_(std::move(out)) {}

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
    if (out().size() >= block_size) out_->write_out();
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
    if (f.parity == 'N') errors &= static_cast<uint8_t>(~vpc::parity_error); // no parity bit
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
