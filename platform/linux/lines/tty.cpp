#include "platform/linux/lines/tty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/lines/notices.h"
#include "platform/linux/fd_sink.h"
#include "platform/linux/host.h"

namespace host {

// How often the modem inputs are looked at: a person sees DCD or CTS change at once, and
// the processor hardly notices.
static const vtime input_check = vpc::ms(100);

speed_t speed_for(const vpc::line_format& f) {
    static const struct {
        double rate;
        speed_t speed;
    } speeds[] = {
        {50, B50},       {75, B75},         {110, B110},   {134.5, B134},   {150, B150},
        {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200},
    };
    double rate = f.baud();
    speed_t best = B9600;
    double best_off = 1e18;
    for (const auto& s : speeds) {
        double off = rate > s.rate ? rate / s.rate : s.rate / rate;
        if (off < best_off) best_off = off, best = s.speed;
    }
    return best;
}

termios termios_for(const termios& base, const vpc::line_format& f, bool marks) {
    termios t = base;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    // The card's DTR and RTS stay as the program left them when it ends, as on a PC: the
    // kernel must not drop them when linea closes the device.
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    switch (f.data_bits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
    }
    switch (f.parity) {
    case 'E':
        t.c_cflag |= PARENB;
        break;
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
    case 'M': // stick parity: always 1
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 'S': // stick parity: always 0
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (f.stop_halves > 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | IGNBRK | BRKINT | ISTRIP);
    if (marks) t.c_iflag |= PARMRK | INPCK;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t s = speed_for(f);
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    return t;
}

namespace {
struct drain_job {
    int tty, event;
};

void* drain_thread(void* arg) {
    drain_job job = *static_cast<drain_job*>(arg);
    delete static_cast<drain_job*>(arg);
    while (tcdrain(job.tty) != 0 && errno == EINTR) {
    }
    ::close(job.tty);
    uint64_t one = 1;
    (void)!::write(job.event, &one, sizeof one);
    ::close(job.event);
    return nullptr;
}
} // namespace

bool tx_drain::start(int fd) {
    if (event_ < 0) event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_ < 0) return false;
    int tty = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int event = fcntl(event_, F_DUPFD_CLOEXEC, 0);
    auto* job = new drain_job{tty, event};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // Signals stay with the main thread, whose ppoll() takes them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    bool made = tty >= 0 && event >= 0 && pthread_create(&thread, &attr, drain_thread, job) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (!made) {
        if (tty >= 0) ::close(tty);
        if (event >= 0) ::close(event);
        delete job;
        return false;
    }
    busy_ = true;
    return true;
}

bool tx_drain::done() {
    uint64_t n = 0;
    if (::read(event_, &n, sizeof n) != sizeof n) return false;
    busy_ = false;
    return true;
}

bool tx_drain::wait(int ms) {
    pollfd p{event_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && done();
}

void tx_drain::forget(int tty) {
    // The thread's copy of the tty keeps the device open (and its lock taken) until
    // tcdrain() returns, which a far end that holds the line back may never let it do: the
    // bytes it waits for are dropped, so that it returns now. They would be lost anyway, the
    // line is closing or was lost.
    if (busy_ && tty >= 0) tcflush(tty, TCOFLUSH);
    // The thread holds its own copy of the eventfd and writes into that when it returns.
    if (event_ >= 0) ::close(event_);
    event_ = -1;
    busy_ = false;
}

tty_port::tty_port(const line_request& r, user& u, vpc::modem_inputs& inputs, bool marks)
    : request_(r), user_(u), inputs_(inputs), marks_(marks) {}

tty_port::~tty_port() {
    if (end_.fd < 0) return;
    giving_back_ = true;
    give_back();
    ::close(end_.fd);
}

// The changes of DTR and RTS that wait, and the bytes still in the kernel's output queue, go
// out in the program's format first (for 2 s at most in all: a line held back by its far
// end must not hold linea for ever).
void tty_port::give_back() {
    if (!found_known_) return;
    static const vtime drain_wait = vpc::sec(2), step = vpc::ms(10);
    vtime waited = finish_changes(static_cast<int>(drain_wait / vpc::ms(1)));
    bool queued_still = true;
    for (; waited < drain_wait; waited += step) {
        int queued = 0;
        if (ioctl(end_.fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            queued_still = false;
            break;
        }
        usleep(static_cast<useconds_t>(step / 1000));
    }
    // What is left is dropped: else the kernel's close would wait for it for up to the
    // port's closing_wait (30 s by default).
    if (queued_still) tcflush(end_.fd, TCOFLUSH);
    termios back = found_;
    back.c_cflag &= ~static_cast<tcflag_t>(HUPCL); // DTR and RTS stay as the program left them
    tcsetattr(end_.fd, TCSANOW, &back);
}

bool tty_port::take(int fd, std::string& why) {
    end_.fd = fd;
    termios t;
    if (tcgetattr(end_.fd, &t) != 0) {
        // A character device other than a tty may answer EINVAL (/dev/random) instead.
        why =
            errno == ENOTTY || errno == EINVAL ? notice::not_serial_device() : std::strerror(errno);
        drop_changes();
        ::close(end_.fd);
        end_.fd = -1;
        return false;
    }
    found_ = t;
    found_known_ = true;
    // A device that came back may be another adapter, with or without modem lines.
    modem_lines_ = true;
    mark_state_ = 0;
    end_.out = outbox();
    drop_changes();
    next_check_ = 0;
    setting_up_ = true;
    apply_format(format_);
    // At the first open the device keeps the DTR and RTS the kernel gave it until the
    // program sets them; a device that came back gets the program's levels.
    if (outputs_set_) apply_outputs(dtr_, rts_);
    if (break_) apply_break(true);
    setting_up_ = false;
    if (end_.fd >= 0) return true;
    why = set_up_failed_;
    return false;
}

std::string tty_port::settings() const {
    return notice::settings(format_, dtr_, rts_, break_);
}

// What a tty that goes away gives: a hang-up (read as ENXIO), or errors on the descriptor of
// a device that is no more. Any other failure ends the line.
static bool gone_for_now(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == ESHUTDOWN;
}

void tty_port::lost(const char* what) {
    int err = errno;
    std::string why = std::string(what) + ": " + std::strerror(err);
    drop_changes(); // while the fd is open: a drain that waits is ended through it
    if (end_.fd >= 0) ::close(end_.fd);
    end_.fd = -1;
    if (setting_up_)
        set_up_failed_ = why; // set_up says it
    else
        user_.tty_lost(why, gone_for_now(err) && !giving_back_);
}

void tty_port::apply_format(const vpc::line_format& f) {
    if (end_.fd < 0) return;
    termios t;
    if (tcgetattr(end_.fd, &t) != 0) return lost("reading its settings");
    termios want = termios_for(t, f, marks_);
    // EINVAL: the driver took what it could (a Linux pty keeps 8 bits and no parity, an
    // adapter may lack 5 data bits or stick parity); the line goes on as it is.
    if (tcsetattr(end_.fd, TCSANOW, &want) != 0 && errno != EINVAL)
        lost("setting its speed and format");
}

// One modem-control request; false when the tty has no such lines (a pty).
static bool modem_request(int fd, unsigned long request, int bits) {
    if (ioctl(fd, request, &bits) == 0) return true;
    if (errno == ENOTTY || errno == EINVAL) return false;
    return true; // any other failure shows in the next read or poll
}

void tty_port::apply_outputs(bool dtr, bool rts) {
    if (end_.fd < 0 || !modem_lines_) return;
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if (on && !modem_request(end_.fd, TIOCMBIS, on)) modem_lines_ = false;
    if (off && modem_lines_ && !modem_request(end_.fd, TIOCMBIC, off)) modem_lines_ = false;
}

void tty_port::transmitted(const vpc::wire_char& c) {
    // A character sent while the break bit holds the line spacing never reaches the wire.
    if (end_.fd < 0 || c.in_break) return;
    if (!waiting_.empty()) {
        // Behind a change that waits; kept within the outbox's bound, lost past it.
        if (waiting_memory() >= outbox::most) {
            if (!losing_) report(notice::takes_nothing(request_));
            losing_ = true;
            return;
        }
        waiting_.back().after += static_cast<char>(c.byte);
        ++waiting_bytes_;
        return;
    }
    sent_ = true;
    if (end_.out.hold(&c.byte, 1)) report(notice::takes_nothing(request_));
}

void tty_port::send_held() {
    if (end_.fd >= 0 && end_.out.waiting() && !flush_to(end_)) return lost("writing");
    advance();
}

void tty_port::outputs_changed(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    outputs_set_ = true;
    if (end_.fd < 0 || !modem_lines_) return;
    waiting_change c;
    c.outputs = true;
    c.dtr = dtr;
    c.rts = rts;
    queue_change(c);
}

void tty_port::queue_change(const waiting_change& c) {
    // Past the bound, changes with no byte between them become one with the latest settings:
    // a program that toggles DTR or the break while the device is held back must not fill
    // memory.
    if (!waiting_.empty() && waiting_.back().after.empty() && waiting_memory() >= outbox::most) {
        waiting_change& b = waiting_.back();
        if (c.outputs) b.outputs = true, b.dtr = c.dtr, b.rts = c.rts;
        if (c.breaks) b.breaks = true, b.on = c.on;
        if (c.formats) b.formats = true, b.format = c.format;
        return;
    }
    waiting_.push_back(c);
    advance();
}

bool tty_port::transmitter_empty() {
    int queued = 0;
    if (ioctl(end_.fd, TIOCOUTQ, &queued) != 0 || queued > 0) return false;
    // Only a driver that reads its transmitter's state answers this (the 8250's TEMT, a
    // few USB chips); any other leaves it to tcdrain().
    unsigned int lsr = 0;
    return ioctl(end_.fd, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT);
}

void tty_port::advance() {
    while (!waiting_.empty() && end_.fd >= 0) {
        if (end_.out.waiting() || drain_.busy()) return; // POLLOUT or the drain comes first
        if (sent_ && !transmitter_empty()) {
            if (drain_.start(end_.fd)) return;
            // No thread: the change goes on now, without waiting for the transmitter.
        }
        waiting_change c = std::move(waiting_.front());
        waiting_.pop_front();
        waiting_bytes_ -= c.after.size();
        sent_ = false;
        if (c.formats) apply_format(c.format);
        if (c.breaks) apply_break(c.on);
        if (c.outputs) apply_outputs(c.dtr, c.rts);
        if (end_.fd < 0) return;
        if (c.after.empty()) continue;
        sent_ = true;
        end_.out.hold(reinterpret_cast<const uint8_t*>(c.after.data()), c.after.size());
        if (!flush_to(end_)) return lost("writing");
    }
    if (waiting_.empty()) losing_ = false;
}

vtime tty_port::finish_changes(int ms) {
    auto from = std::chrono::steady_clock::now();
    auto until = from + std::chrono::milliseconds(ms);
    while (!waiting_.empty() && end_.fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        if (drain_.busy()) {
            if (drain_.wait(static_cast<int>(left))) drained();
            continue;
        }
        if (end_.out.waiting()) {
            pollfd p{end_.fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10))) == 1) send_held();
            continue;
        }
        advance();
    }
    // Out of time: the program's last settings go on anyway, as a card keeps them.
    if (!waiting_.empty() && end_.fd >= 0) {
        apply_format(format_);
        apply_break(break_);
        apply_outputs(dtr_, rts_);
    }
    drop_changes();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                from)
        .count();
}

// tcdrain() returned: the transmitter is empty.
void tty_port::drained() {
    sent_ = false;
    advance();
}

void tty_port::drop_changes() {
    waiting_.clear();
    waiting_bytes_ = 0;
    losing_ = false;
    sent_ = false;
    drain_.forget(end_.fd);
}

// The break and the format wait behind a change of DTR or RTS as the bytes do: what the card
// sent before them goes out in its own format, before the break.
void tty_port::break_changed(bool on) {
    break_ = on;
    if (end_.fd < 0) return;
    if (waiting_.empty()) return apply_break(on);
    waiting_change c;
    c.breaks = true;
    c.on = on;
    queue_change(c);
}

void tty_port::apply_break(bool on) {
    if (end_.fd < 0) return;
    if (ioctl(end_.fd, on ? TIOCSBRK : TIOCCBRK) != 0 && errno != ENOTTY && errno != EINVAL)
        lost("holding a break");
}

void tty_port::format_changed(const vpc::line_format& f) {
    format_ = f;
    if (end_.fd < 0) return;
    if (waiting_.empty()) return apply_format(f);
    waiting_change c;
    c.formats = true;
    c.format = f;
    queue_change(c);
}

vtime tty_port::next_input_change(vtime after) const {
    if (end_.fd < 0 || !modem_lines_) return vpc::never;
    return std::max(next_check_, after + 1);
}

void tty_port::poll(vtime t) {
    if (t >= next_check_) check_inputs(t);
}

void tty_port::check_inputs(vtime t) {
    next_check_ = t + input_check;
    if (end_.fd < 0 || !modem_lines_) return;
    int bits = 0;
    if (ioctl(end_.fd, TIOCMGET, &bits) != 0) {
        if (errno == ENOTTY || errno == EINVAL) {
            modem_lines_ = false;
            return;
        }
        return lost("reading its modem lines");
    }
    inputs_.cts = bits & TIOCM_CTS;
    inputs_.dsr = bits & TIOCM_DSR;
    inputs_.ri = bits & TIOCM_RNG;
    inputs_.dcd = bits & TIOCM_CAR;
}

void tty_port::add_waits(std::vector<wait_item>& items, bool wants_bytes) {
    if (end_.fd < 0) return;
    items.push_back(wait_on(end_.fd, end_.wants(wants_bytes)));
    if (drain_.busy()) items.push_back(wait_on(drain_.fd(), wait_read));
}

void tty_port::take_bytes(const uint8_t* bytes, size_t n, vtime t) {
    if (!marks_) return user_.from_tty(bytes, n, 0, t);
    // PARMRK: FFh FFh is a data FFh; FFh 00h 00h a break; FFh 00h c a character c with a
    // parity or framing error.
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (mark_state_ == 0) {
            if (b == 0xFF)
                mark_state_ = 1;
            else
                user_.from_tty(&b, 1, 0, t);
        } else if (mark_state_ == 1) {
            mark_state_ = b == 0x00 ? 2 : 0;
            if (b != 0x00)
                user_.from_tty(&b, 1, 0, t); // FFh FFh, or a lone FFh before another byte
        } else {
            mark_state_ = 0;
            if (b == 0x00)
                user_.from_tty(&b, 1, vpc::lsr_bi | vpc::lsr_fe, t);
            else
                user_.from_tty(&b, 1, vpc::lsr_pe, t); // or a framing error: PARMRK tells neither
        }
    }
}

void tty_port::handle(const wait_item* items, size_t n, vtime t, size_t room) {
    if (end_.fd < 0) return;
    if (n > 1 && items[1].id == drain_.fd() && (items[1].got & ready_read) && drain_.done())
        drained();
    if (end_.fd < 0) return;
    uint8_t got = items[0].got;
    if (got & ready_write) {
        if (!flush_to(end_)) return lost("writing");
        advance();
        if (end_.fd < 0) return;
    }
    if (got & (ready_read | ready_hangup | ready_error)) {
        // One read of what there is room for: the rest waits in the kernel, which stops a
        // pty's writer, and the next poll() comes once the UART has taken some.
        for (;;) {
            uint8_t buffer[host_line::read_ahead];
            size_t want = std::min(sizeof buffer, room);
            if (!want) break;
            ssize_t n = ::read(end_.fd, buffer, want);
            if (n > 0) {
                take_bytes(buffer, static_cast<size_t>(n), t);
                break;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n == 0) errno = ENXIO;
            return lost("reading");
        }
    }
    if (got & (ready_hangup | ready_error)) {
        errno = ENXIO;
        lost("hung up");
    }
}

} // namespace host
