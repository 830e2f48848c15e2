#include "platform/windows/com_port.h"

#include <algorithm>

namespace win {

DWORD standard_rate(const vpc::line_format& f) {
    static const double rates[] = {50,   75,   110,  134.5, 150,   200,   300,   600,   1200,
                                   1800, 2400, 4800, 9600,  19200, 38400, 57600, 115200};
    double rate = f.baud();
    double best = 9600, best_off = 1e18;
    for (double r : rates) {
        double off = rate > r ? rate / r : r / rate;
        if (off < best_off) best_off = off, best = r;
    }
    return static_cast<DWORD>(best); // 134.5 is 134, as Win32 counts it
}

DCB dcb_for(const DCB& base, const vpc::line_format& f, int dtr, int rts) {
    DCB d = base;
    d.DCBlength = sizeof d;
    d.BaudRate = standard_rate(f);
    d.fBinary = TRUE;
    d.fParity = f.parity != 'N';
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fAbortOnError = FALSE; // an error must not stop every read and write until cleared
    // DTR and RTS are the program's levels, never a handshake of the driver's.
    if (dtr >= 0)
        d.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    else if (d.fDtrControl == DTR_CONTROL_HANDSHAKE)
        d.fDtrControl = DTR_CONTROL_ENABLE;
    if (rts >= 0)
        d.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    else if (d.fRtsControl == RTS_CONTROL_HANDSHAKE || d.fRtsControl == RTS_CONTROL_TOGGLE)
        d.fRtsControl = RTS_CONTROL_ENABLE;
    d.ByteSize = f.data_bits;
    switch (f.parity) {
    case 'E':
        d.Parity = EVENPARITY;
        break;
    case 'O':
        d.Parity = ODDPARITY;
        break;
    case 'M':
        d.Parity = MARKPARITY;
        break;
    case 'S':
        d.Parity = SPACEPARITY;
        break;
    default:
        d.Parity = NOPARITY;
    }
    // The 8250's "2 stop bits" with 5 data bits is one and a half.
    d.StopBits = f.stop_halves == 3 ? ONE5STOPBITS : f.stop_halves > 3 ? TWOSTOPBITS : ONESTOPBIT;
    return d;
}

void mark_errors(DWORD errors, std::vector<vpc::line_char>& chars, vtime t) {
    if (errors & CE_BREAK) {
        const uint8_t brk = vpc::lsr_bi | vpc::lsr_fe;
        if (!chars.empty() && chars.back().byte == 0 && !chars.back().errors)
            chars.back().errors = brk;
        else
            chars.push_back({t, 0, brk});
        return;
    }
    if (chars.empty()) return; // the byte with the error was read before it was told
    if (errors & CE_FRAME) chars.back().errors |= vpc::lsr_fe;
    if (errors & CE_RXPARITY) chars.back().errors |= vpc::lsr_pe;
}

LONGLONG transmitter_time(const DCB& d) {
    // A frame: the start bit, the data bits, the parity bit, the stop bits (in halves).
    unsigned halves = 2 * (1 + d.ByteSize + (d.Parity != NOPARITY ? 1 : 0));
    halves += d.StopBits == ONE5STOPBITS ? 3 : d.StopBits == TWOSTOPBITS ? 4 : 2;
    DWORD rate = d.BaudRate ? d.BaudRate : 50;
    // 16 bytes in the FIFO and one in the shift register, in 100 ns, rounded up.
    ULONGLONG tenths_us = (17ULL * halves * 10000000ULL + 2ULL * rate - 1) / (2ULL * rate);
    return static_cast<LONGLONG>(tenths_us);
}

// What a port without modem lines, or without one of the calls, answers.
static bool unsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_INVALID_PARAMETER;
}

static const DWORD modem_events = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
static const DWORD line_events = EV_ERR | EV_BREAK;

struct com_port::drain_job {
    comm_api* api;
    HANDLE port, done;
};

static DWORD WINAPI drain_thread(void* arg) {
    auto* job = static_cast<com_port::drain_job*>(arg);
    job->api->flush(job->port);
    SetEvent(job->done);
    return 0;
}

static HANDLE manual_event() {
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

com_port::com_port(comm_api& api, owner& o, const std::string& port)
    : api_(api), owner_(o), port_(port) {
    write_ov_.hEvent = manual_event();
    event_ov_.hEvent = manual_event();
    read_ov_.hEvent = manual_event();
    drain_event_ = manual_event();
    settle_timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    drain_job_ = new drain_job{&api_, INVALID_HANDLE_VALUE, drain_event_};
}

com_port::~com_port() {
    close();
    bool drain_running = drain_thread_ != nullptr;
    for (HANDLE e : {write_ov_.hEvent, event_ov_.hEvent, read_ov_.hEvent})
        CloseHandle(e);
    if (settle_timer_) CloseHandle(settle_timer_);
    if (!drain_running) { // else the thread still has them (a drain that never returned)
        CloseHandle(drain_event_);
        delete drain_job_;
    }
}

bool com_port::open(DWORD& error, std::string& what) {
    if (is_open()) return true;
    h_ = api_.open(device_name(port_));
    if (h_ == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        what = "opening";
        return false;
    }
    if (!api_.get_state(h_, found_)) {
        error = GetLastError();
        what = "reading its settings";
        api_.close(h_);
        h_ = INVALID_HANDLE_VALUE;
        return false;
    }
    if (!api_.get_timeouts(h_, found_timeouts_)) found_timeouts_ = COMMTIMEOUTS{};
    setting_up_ = true;
    set_up_error_ = 0;
    // A read returns as soon as the driver holds a byte, with all it holds (up to what was
    // asked); one with nothing for read_wait_ms returns empty and is made again.
    COMMTIMEOUTS t{MAXDWORD, MAXDWORD, read_wait_ms, 0, 0};
    if (!api_.set_timeouts(h_, t)) fail("setting its timeouts", GetLastError());
    // A port that came back may be another adapter, with or without modem lines.
    modem_lines_ = true;
    applied_known_ = false;
    held_.clear();
    writing_.clear();
    losing_ = false;
    events_ = true;
    next_check_ = 0;
    drop_changes();
    apply_format(format_);
    if (outputs_set_) apply_outputs(dtr_, rts_);
    if (break_) apply_break(true);
    // The modem inputs' changes and line errors that come without a byte, where the driver
    // tells them (wine's port on a pty does not: the inputs are looked at in poll()).
    if (is_open() && !api_.set_mask(h_, modem_events | line_events)) events_ = false;
    if (is_open()) start_event_wait();
    setting_up_ = false;
    if (is_open()) return true;
    error = set_up_error_;
    what = set_up_what_;
    return false;
}

void com_port::fail(const char* what, DWORD error) {
    if (!is_open()) return;
    drop_changes();
    stop_io();
    api_.close(h_);
    h_ = INVALID_HANDLE_VALUE;
    held_.clear();
    writing_.clear();
    if (setting_up_) {
        set_up_error_ = error;
        set_up_what_ = what;
        return;
    }
    owner_.lost(what, error);
}

// Every operation under way ends before its OVERLAPPED is used again or freed.
void com_port::stop_io() {
    api_.cancel(h_);
    DWORD n = 0;
    if (event_pending_) api_.result(h_, &event_ov_, n, true);
    if (read_pending_) api_.result(h_, &read_ov_, n, true);
    if (!writing_.empty()) api_.result(h_, &write_ov_, n, true);
    event_pending_ = read_pending_ = false;
    writing_.clear();
}

void com_port::close() {
    if (!is_open()) return;
    const ULONGLONG drain_wait = 2000;
    ULONGLONG from = GetTickCount64();
    finish_changes(static_cast<DWORD>(drain_wait));
    // The bytes still under way get what is left of the 2 s; then what is left is dropped.
    while (is_open() && GetTickCount64() - from < drain_wait) {
        if (!writing_.empty()) {
            if (WaitForSingleObject(write_ov_.hEvent, 10) == WAIT_OBJECT_0) check_write();
            continue;
        }
        if (!held_.empty()) {
            start_write();
            continue;
        }
        DWORD errors = 0;
        COMSTAT stat{};
        if (!api_.clear_error(h_, errors, stat) || stat.cbOutQue == 0) break;
        Sleep(10);
    }
    if (!is_open()) return;
    api_.purge(h_, PURGE_TXABORT | PURGE_TXCLEAR);
    stop_io();
    DCB back = found_;
    if (outputs_set_ && modem_lines_) {
        back.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        back.fRtsControl = rts_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    api_.set_state(h_, back);
    api_.set_timeouts(h_, found_timeouts_);
    api_.close(h_);
    h_ = INVALID_HANDLE_VALUE;
}

void com_port::apply_format(const vpc::line_format& f) {
    if (!is_open()) return;
    DCB now{};
    if (!api_.get_state(h_, now)) return fail("reading its settings", GetLastError());
    DCB want =
        dcb_for(now, f, applied_known_ ? applied_dtr_ : -1, applied_known_ ? applied_rts_ : -1);
    // ERROR_INVALID_PARAMETER: the driver refuses a setting it lacks (5 data bits, stick
    // parity); the port goes on as it is.
    if (!api_.set_state(h_, want) && GetLastError() != ERROR_INVALID_PARAMETER)
        fail("setting its speed and format", GetLastError());
}

void com_port::apply_outputs(bool dtr, bool rts) {
    if (!is_open() || !modem_lines_) return;
    for (DWORD f : {dtr ? DWORD(SETDTR) : DWORD(CLRDTR), rts ? DWORD(SETRTS) : DWORD(CLRRTS)}) {
        if (api_.escape(h_, f)) continue;
        DWORD error = GetLastError();
        if (unsupported(error)) {
            modem_lines_ = false;
            return;
        }
        return fail("setting its modem lines", error);
    }
    applied_known_ = true;
    applied_dtr_ = dtr;
    applied_rts_ = rts;
}

void com_port::apply_break(bool on) {
    if (!is_open()) return;
    if (!api_.escape(h_, on ? SETBREAK : CLRBREAK) && !unsupported(GetLastError()))
        fail("holding a break", GetLastError());
}

void com_port::send(uint8_t byte, bool in_break) {
    // A character sent while the break bit holds the line spacing never reaches the wire.
    if (!is_open() || in_break) return;
    if (!waiting_.empty()) {
        // Behind a change that waits; kept within the outbox's bound, lost past it.
        if (waiting_memory() >= most) {
            if (!changes_losing_) owner_.takes_nothing();
            changes_losing_ = true;
            return;
        }
        waiting_.back().after += static_cast<char>(byte);
        ++waiting_bytes_;
        return;
    }
    sent_ = true;
    hold(&byte, 1);
}

void com_port::hold(const uint8_t* bytes, size_t n) {
    if (!held()) losing_ = false;
    if (held() + n <= most) {
        held_.append(reinterpret_cast<const char*>(bytes), n);
        return;
    }
    if (!losing_) owner_.takes_nothing();
    losing_ = true;
}

void com_port::send_held() {
    start_write();
    advance();
}

void com_port::start_write() {
    if (!is_open() || !writing_.empty() || held_.empty()) return;
    writing_.swap(held_);
    ResetEvent(write_ov_.hEvent);
    DWORD done = 0;
    // Done at once or under way, the event tells: the wait loop sees it either way.
    if (!api_.write(h_, writing_.data(), static_cast<DWORD>(writing_.size()), &done, &write_ov_) &&
        GetLastError() != ERROR_IO_PENDING)
        fail("writing", GetLastError());
}

void com_port::check_write() {
    if (!is_open() || writing_.empty() || WaitForSingleObject(write_ov_.hEvent, 0) != WAIT_OBJECT_0)
        return;
    DWORD n = 0;
    if (!api_.result(h_, &write_ov_, n, false)) {
        DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return;
        return fail("writing", error);
    }
    // A write that took a part (a driver's write timeout) leaves the rest in front.
    std::string rest = writing_.substr(std::min<size_t>(n, writing_.size()));
    writing_.clear();
    held_.insert(0, rest);
    start_write();
}

void com_port::set_outputs(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    outputs_set_ = true;
    if (!is_open() || !modem_lines_) return;
    waiting_change c;
    c.outputs = true;
    c.dtr = dtr;
    c.rts = rts;
    queue_change(c);
}

void com_port::set_break(bool on) {
    break_ = on;
    if (!is_open()) return;
    if (waiting_.empty()) return apply_break(on);
    waiting_change c;
    c.breaks = true;
    c.on = on;
    queue_change(c);
}

void com_port::set_format(const vpc::line_format& f) {
    format_ = f;
    if (!is_open()) return;
    if (waiting_.empty()) return apply_format(f);
    waiting_change c;
    c.formats = true;
    c.format = f;
    queue_change(c);
}

void com_port::queue_change(const waiting_change& c) {
    // Past the bound, changes with no byte between them become one with the latest settings:
    // a program that toggles DTR or the break while the port is held back must not fill
    // memory.
    if (!waiting_.empty() && waiting_.back().after.empty() && waiting_memory() >= most) {
        waiting_change& b = waiting_.back();
        if (c.outputs) b.outputs = true, b.dtr = c.dtr, b.rts = c.rts;
        if (c.breaks) b.breaks = true, b.on = c.on;
        if (c.formats) b.formats = true, b.format = c.format;
        return;
    }
    waiting_.push_back(c);
    advance();
}

void com_port::advance() {
    while (!waiting_.empty() && is_open()) {
        // The write, the drain, then the transmitter's last bytes come first.
        if (held() || drain_thread_ || settling_) return;
        if (sent_ && start_drain()) return;
        // (No thread: the change goes on now.)
        waiting_change c = std::move(waiting_.front());
        waiting_.pop_front();
        waiting_bytes_ -= c.after.size();
        sent_ = false;
        if (c.formats) apply_format(c.format);
        if (c.breaks) apply_break(c.on);
        if (c.outputs) apply_outputs(c.dtr, c.rts);
        if (!is_open()) return;
        if (c.after.empty()) continue;
        sent_ = true;
        hold(reinterpret_cast<const uint8_t*>(c.after.data()), c.after.size());
        start_write();
    }
    if (waiting_.empty()) changes_losing_ = false;
}

bool com_port::start_drain() {
    ResetEvent(drain_event_);
    drain_job_->port = h_;
    drain_thread_ = CreateThread(nullptr, 64 * 1024, drain_thread, drain_job_, 0, nullptr);
    return drain_thread_ != nullptr;
}

void com_port::drain_done() {
    if (!drain_thread_ || WaitForSingleObject(drain_event_, 0) != WAIT_OBJECT_0) return;
    WaitForSingleObject(drain_thread_, INFINITE); // it has only its return left
    CloseHandle(drain_thread_);
    drain_thread_ = nullptr;
    ResetEvent(drain_event_);
    if (!start_settle()) sent_ = false; // (no timer: the change goes on now)
    advance();
}

// The driver has passed every byte on, but the UART may still hold up to 16 in its FIFO and
// one in its shift register: the change waits that long at the rate the port has now.
bool com_port::start_settle() {
    if (!settle_timer_ || !is_open()) return false;
    DCB d{};
    if (!api_.get_state(h_, d)) d = dcb_for(d, format_, -1, -1);
    LARGE_INTEGER due;
    due.QuadPart = -transmitter_time(d); // relative
    if (!SetWaitableTimer(settle_timer_, &due, 0, nullptr, nullptr, FALSE)) return false;
    settling_ = true;
    return true;
}

void com_port::settle_done() {
    if (!settling_ || WaitForSingleObject(settle_timer_, 0) != WAIT_OBJECT_0) return;
    settling_ = false;
    sent_ = false;
    advance();
}

void com_port::finish_changes(DWORD ms) {
    ULONGLONG until = GetTickCount64() + ms;
    while (!waiting_.empty() && is_open()) {
        ULONGLONG now = GetTickCount64();
        if (now >= until) break;
        DWORD left = static_cast<DWORD>(until - now);
        if (drain_thread_) {
            if (WaitForSingleObject(drain_event_, left) == WAIT_OBJECT_0) drain_done();
            continue;
        }
        if (settling_) {
            if (WaitForSingleObject(settle_timer_, left) == WAIT_OBJECT_0) settle_done();
            continue;
        }
        if (!writing_.empty()) {
            if (WaitForSingleObject(write_ov_.hEvent, std::min<DWORD>(left, 10)) == WAIT_OBJECT_0)
                check_write();
            continue;
        }
        if (!held_.empty()) start_write();
        advance();
    }
    // Out of time: the program's last settings go on anyway, as a card keeps them.
    if (!waiting_.empty() && is_open()) {
        drop_changes();
        apply_format(format_);
        apply_break(break_);
        if (outputs_set_) apply_outputs(dtr_, rts_);
    }
    drop_changes();
}

void com_port::drop_changes() {
    waiting_.clear();
    waiting_bytes_ = 0;
    changes_losing_ = false;
    sent_ = false;
    if (settling_) CancelWaitableTimer(settle_timer_);
    settling_ = false;
    if (!drain_thread_) return;
    // A drain the far end holds back may never return: what it waits for is dropped, so
    // that it returns now. Those bytes would be lost anyway: the port is closing or lost.
    if (is_open()) api_.purge(h_, PURGE_TXABORT | PURGE_TXCLEAR);
    if (WaitForSingleObject(drain_thread_, 1000) == WAIT_OBJECT_0) {
        CloseHandle(drain_thread_);
        drain_thread_ = nullptr;
        ResetEvent(drain_event_);
    }
    // else it keeps its job and event (the destructor leaves them to it)
}

void com_port::start_event_wait() {
    if (!is_open() || event_pending_ || !events_) return;
    ResetEvent(event_ov_.hEvent);
    event_mask_ = 0;
    if (api_.wait_event(h_, &event_mask_, &event_ov_) || GetLastError() == ERROR_IO_PENDING) {
        event_pending_ = true;
        return;
    }
    events_ = false; // a port that cannot wait for them: poll() looks at the inputs
}

// The read under way is for one byte: it returns as soon as one is there (wine's port returns
// a longer read only once it is whole); the rest of what the driver holds follows it at once
// (read_rest).
void com_port::start_read() {
    if (!is_open() || read_pending_ || !owner_.room()) return;
    ResetEvent(read_ov_.hEvent);
    DWORD done = 0;
    if (api_.read(h_, read_buffer_, 1, &done, &read_ov_) || GetLastError() == ERROR_IO_PENDING) {
        read_pending_ = true; // its event says when; at once, when done already
        return;
    }
    fail("reading", GetLastError());
}

// After the first byte: what else the driver holds, as far as there is room, read at once
// (the driver has it, so the read ends as it starts), and the errors that came with it.
void com_port::read_rest(DWORD first, vtime t) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!api_.clear_error(h_, errors, stat)) return fail("reading its errors", GetLastError());
    errors &= CE_FRAME | CE_RXPARITY | CE_BREAK;
    size_t room = owner_.room();
    DWORD n = static_cast<DWORD>(
        std::min<size_t>({stat.cbInQue, room > first ? room - first : 0, read_most - first}));
    DWORD more = 0;
    if (n) {
        ResetEvent(read_ov_.hEvent);
        if (!api_.read(h_, read_buffer_ + first, n, &more, &read_ov_)) {
            if (GetLastError() != ERROR_IO_PENDING) return fail("reading", GetLastError());
            if (!api_.result(h_, &read_ov_, more, true)) return fail("reading", GetLastError());
        } else if (!api_.result(h_, &read_ov_, more, false)) {
            more = 0;
        }
    }
    deliver(read_buffer_, first + more, errors, t);
}

void com_port::add_waits(std::vector<HANDLE>& handles, bool wants_bytes) {
    if (!is_open()) return;
    if (!writing_.empty()) handles.push_back(write_ov_.hEvent);
    if (drain_thread_) handles.push_back(drain_event_);
    if (settling_) handles.push_back(settle_timer_);
    if (event_pending_) handles.push_back(event_ov_.hEvent);
    // A read is under way only while there is room: bytes that come meanwhile wait in the
    // driver and do not wake the loop.
    if (wants_bytes) start_read();
    if (read_pending_) handles.push_back(read_ov_.hEvent);
}

void com_port::handle(vtime t) {
    if (!is_open()) return;
    drain_done();
    settle_done();
    check_write();
    advance();
    if (is_open() && event_pending_ && WaitForSingleObject(event_ov_.hEvent, 0) == WAIT_OBJECT_0) {
        DWORD n = 0;
        event_pending_ = false;
        if (api_.result(h_, &event_ov_, n, false)) {
            if (event_mask_ & modem_events) check_inputs();
            if ((event_mask_ & line_events) && !read_pending_) line_errors(t);
            start_event_wait();
        } else {
            events_ = false; // (wine's on a pty ends each wait at once, aborted)
        }
    }
    if (is_open() && read_pending_ && WaitForSingleObject(read_ov_.hEvent, 0) == WAIT_OBJECT_0) {
        DWORD n = 0;
        if (!api_.result(h_, &read_ov_, n, false)) {
            DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) return;
            read_pending_ = false;
            return fail("reading", error);
        }
        read_pending_ = false;
        if (n) read_rest(n, t); // else a read that waited read_wait_ms for nothing
    }
}

// A break or an error told by its event with no byte read: a break reaches the card.
void com_port::line_errors(vtime t) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!api_.clear_error(h_, errors, stat)) return fail("reading its errors", GetLastError());
    if ((errors & CE_BREAK) && !stat.cbInQue) deliver(nullptr, 0, CE_BREAK, t);
}

void com_port::deliver(const uint8_t* bytes, DWORD n, DWORD errors, vtime t) {
    chars_.clear();
    for (DWORD i = 0; i < n; ++i)
        chars_.push_back({t, bytes[i], 0});
    mark_errors(errors, chars_, t);
    if (!chars_.empty()) owner_.received(chars_.data(), chars_.size());
}

void com_port::check_inputs() {
    if (!is_open() || !modem_lines_) return;
    DWORD s = 0;
    if (!api_.modem_status(h_, s)) {
        DWORD error = GetLastError();
        if (unsupported(error)) {
            modem_lines_ = false;
            return;
        }
        return fail("reading its modem lines", error);
    }
    vpc::modem_inputs in;
    in.cts = s & MS_CTS_ON;
    in.dsr = s & MS_DSR_ON;
    in.ri = s & MS_RING_ON;
    in.dcd = s & MS_RLSD_ON;
    owner_.inputs_now(in);
}

void com_port::poll(vtime t) {
    if (t < next_check_) return;
    next_check_ = t + input_check;
    check_inputs();
}

vtime com_port::next_input_change(vtime after) const {
    if (!is_open() || !modem_lines_) return vpc::never;
    return std::max(next_check_, after + 1);
}

} // namespace win
