// A COM port as the far end of a card's cable, through the Win32 comm calls (comm.h).
//
// The card's settings go onto the port as a DCB: the divisor's rate (the standard rate
// nearest to it, as the Linux host's termios do), the data bits, parity and stop bits of the
// Line Control Register, no flow control and no character replaced, errors never aborting
// the port's reads and writes. DTR and RTS follow the Modem Control Register through
// EscapeCommFunction, in order with the bytes (below); until the program first sets them they
// keep what the port had at open. The break bit holds a break (SETBREAK/CLRBREAK).
//
// What comes in is read by one overlapped read at a time that returns as soon as a byte is
// there, made only while the owner has room, for no more than it has room for: the rest
// waits in the driver. ClearCommError's errors since the last read go onto the bytes read
// with them (a frame or parity error on the last of them, a break as a 00h with BI and FE).
// CTS, DSR, RI and DCD come from GetCommModemStatus when WaitCommEvent says they changed
// (EV_CTS, EV_DSR, EV_RLSD, EV_RING; EV_BREAK and EV_ERR for a break with no byte), where
// the driver has those events, and a few times a second in any case. A port without modem
// lines (wine's port on a pty says ERROR_NOT_SUPPORTED) is not failing: it has none.
//
// Writes are overlapped, one at a time, from an outbox of 64 KB at most: past it, what the
// card sends is lost until the port takes bytes again, as on a wire nobody listens to.
//
// A change of DTR or RTS reaches the port only once the bytes the card sent before it have
// left the port's transmitter, and the bytes after it wait behind it: the write has
// completed, then FlushFileBuffers runs on a thread of its own, so that the wait loop goes
// on meanwhile. It returns once the driver has passed all it holds on (serial.sys: into the
// UART's transmit FIFO; a USB adapter's driver: to the chip), so the change then waits on a
// timer of the wait loop for what a 16550 may still hold, 16 bytes in its FIFO and one in
// its shift register, at the rate the port has then (transmitter_time). A break or format
// change that comes while changes wait waits in the same order.
//
// At the end the port gets back the DCB and timeouts it had when linea opened it, but for
// DTR and RTS, which keep the levels the program left, as a PC's card keeps them when a
// DOS program ends.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include <windows.h>

#include "platform/vpc/line.h"
#include "platform/windows/comm.h"

namespace win {

using vpc::vtime;

// The DCB for a line format on top of `base` (the port's own); dtr and rts: the levels to
// hold, or -1 to keep what base says (flow control turned into a steady level).
DCB dcb_for(const DCB& base, const vpc::line_format& f, int dtr, int rts);
// The standard rate nearest to the format's (50 ... 115200).
DWORD standard_rate(const vpc::line_format& f);
// ClearCommError's errors as the Line Status bits the card would show for the last of the
// bytes that came with them (a break is 00h with BI and FE, added when the bytes do not end
// in a 00h the break already made).
void mark_errors(DWORD errors, std::vector<vpc::line_char>& chars, vtime t);
// How long a 16550's transmitter takes to send what it may hold after the driver let go of
// the last byte (17 frames: its 16-byte FIFO and its shift register) at the DCB's rate and
// frame, in 100 ns (a waitable timer's unit).
LONGLONG transmitter_time(const DCB& d);

class com_port {
  public:
    // What the port tells the line it belongs to.
    class owner {
      public:
        virtual ~owner() = default;
        virtual size_t room() const = 0; // how many bytes the line may take now
        virtual void received(const vpc::line_char* chars, size_t n) = 0;
        virtual void inputs_now(const vpc::modem_inputs& in) = 0;
        // The port failed: `what` it was doing, and the error; the port is closed.
        virtual void lost(const std::string& what, DWORD error) = 0;
        // The 64 KB bound began losing what the card sends (said once until it drains).
        virtual void takes_nothing() = 0;
    };

    static constexpr size_t most = 65536;     // the outbox's bound, as on Linux
    static constexpr size_t read_most = 4096; // one read at most

    com_port(comm_api& api, owner& o, const std::string& port);
    ~com_port();
    com_port(const com_port&) = delete;
    com_port& operator=(const com_port&) = delete;

    // Opens the port and puts the card's present settings onto it; false with the error.
    bool open(DWORD& error, std::string& what);
    bool is_open() const { return h_ != INVALID_HANDLE_VALUE; }
    // The settings given back and the port closed (the changes that wait get 2 s).
    void close();

    void send(uint8_t byte, bool in_break);
    void set_outputs(bool dtr, bool rts);
    void set_break(bool on);
    void set_format(const vpc::line_format& f);
    const vpc::line_format& format() const { return format_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool in_break() const { return break_; }

    // Before the wait: the held bytes go out; the handles to wait on are appended
    // (wants_bytes: the owner would read now).
    void send_held();
    void add_waits(std::vector<HANDLE>& handles, bool wants_bytes);
    // After a wait that found one of them signalled (or any time: it looks at each).
    void handle(vtime t);
    // Called as the card runs: the modem inputs looked at every input_check at least.
    void poll(vtime t);
    vtime next_input_change(vtime after) const;
    bool has_modem_lines() const { return modem_lines_; }
    size_t waiting_changes() const { return waiting_.size(); }
    size_t held() const { return held_.size() + writing_.size(); }

    static constexpr vtime input_check = vpc::ms(100);
    static constexpr DWORD read_wait_ms = 600000; // a read with nothing comes back this late

  private:
    struct waiting_change {
        bool outputs = false, dtr = false, rts = false;
        bool breaks = false, on = false;
        bool formats = false;
        vpc::line_format format;
        std::string after; // what the card sent after the change, before the next one
    };

    void fail(const char* what, DWORD error);
    void apply_format(const vpc::line_format& f);
    void apply_outputs(bool dtr, bool rts);
    void apply_break(bool on);
    void queue_change(const waiting_change& c);
    void advance();
    bool start_drain();
    void drain_done();
    bool start_settle();
    void settle_done();
    void finish_changes(DWORD ms);
    void drop_changes();
    size_t waiting_memory() const { return waiting_.size() + waiting_bytes_ + held(); }
    void hold(const uint8_t* bytes, size_t n);
    void start_write();
    void check_write();
    void start_event_wait();
    void start_read();
    void read_rest(DWORD first, vtime t);
    void line_errors(vtime t);
    void deliver(const uint8_t* bytes, DWORD n, DWORD errors, vtime t);
    void check_inputs();
    void stop_io();

    comm_api& api_;
    owner& owner_;
    std::string port_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
    DCB found_{};
    COMMTIMEOUTS found_timeouts_{};
    vpc::line_format format_;
    bool dtr_ = false, rts_ = false, break_ = false, outputs_set_ = false;
    bool modem_lines_ = true;
    // The levels EscapeCommFunction last put on the port (a format change keeps them).
    bool applied_known_ = false, applied_dtr_ = false, applied_rts_ = false;
    bool setting_up_ = false;
    DWORD set_up_error_ = 0;
    std::string set_up_what_;
    vtime next_check_ = 0;

    // The outbox: held_ waits, writing_ is the write under way.
    std::string held_, writing_;
    bool losing_ = false, changes_losing_ = false;
    std::vector<vpc::line_char> chars_;
    OVERLAPPED write_ov_{}, event_ov_{}, read_ov_{};
    bool event_pending_ = false, read_pending_ = false;
    DWORD event_mask_ = 0;
    uint8_t read_buffer_[read_most];
    bool events_ = true; // the driver tells the modem inputs' changes by WaitCommEvent

    std::deque<waiting_change> waiting_;
    size_t waiting_bytes_ = 0;
    bool sent_ = false; // bytes went to the port since it was last drained
    HANDLE drain_thread_ = nullptr, drain_event_ = nullptr;
    HANDLE settle_timer_ = nullptr; // the transmitter's last bytes (start_settle)
    bool settling_ = false;

  public:
    struct drain_job;

  private:
    drain_job* drain_job_ = nullptr;
};

} // namespace win
