// What a serial device and a pty have in common: a Linux tty whose termios follow the card,
// one to one as QEMU's tty_serial_ioctl() maps them. The divisor and the Line Control
// Register become the speed (115200 / divisor), CSIZE, PARENB/PARODD/CMSPAR and CSTOPB, in
// raw mode with CLOCAL and no flow control; DTR and RTS follow the Modem Control Register
// (TIOCMBIS/TIOCMBIC) in order with the bytes (below) and keep their levels when linea
// ends (no HUPCL); until the program first sets them they keep what the kernel gave them at
// open (the card's power-on MCR is not the device's business); the break bit
// holds a break (TIOCSBRK/TIOCCBRK); CTS, DSR, RI and DCD come back from TIOCMGET, looked
// at a few times a second. A tty without modem lines (a pty) refuses those requests: that
// is not a failure, it has none. At the end the device gets back the termios it had when
// linea opened it, every flag and the speed, HUPCL excepted: DTR and RTS keep the levels
// the program left, as a PC's card keeps them when a DOS program ends.
//
// A change of DTR or RTS reaches the device only once the bytes the card sent before it
// have left the device's transmitter, and the bytes sent after it wait behind it, as the
// UART's own order is: a modem hung up by DTR gets its whole command first, an RS-485
// adapter turned round by RTS its last character. The kernel tells when its transmitter is
// empty at once where TIOCOUTQ says 0 and TIOCSERGETLSR (TEMT, where the driver answers it)
// says so, asked once; whenever it does not, tcdrain(), which waits, on a thread of its own
// (tx_drain), so that the poll loop goes on showing, reading keys and ending meanwhile. A
// break or format change that comes while changes wait waits in the same order.
#pragma once

#include <deque>
#include <string>
#include <termios.h>

#include "platform/host/lines/host_line.h"

namespace host {

// The termios for a line format, on top of what `base` holds (a raw mode is made of it).
// `marks`: parity and framing errors and breaks come in marked (PARMRK).
termios termios_for(const termios& base, const vpc::line_format& f, bool marks);
// The standard speed nearest to the format's rate (B300 ... B115200).
speed_t speed_for(const vpc::line_format& f);

// One tcdrain() at a time on a thread of its own, which tells the poll loop through an
// eventfd when it returns. The thread works on its own copies of the descriptors, and its
// copy of the tty holds the device open: a line that closes its device meanwhile (gone,
// lost, at the end) flushes the output the thread waits for before it closes, so that the
// thread returns at once and the device is free to be opened again.
class tx_drain {
  public:
    ~tx_drain() { forget(-1); }
    // Starts one on the tty fd; false when no thread could be made.
    bool start(int fd);
    bool busy() const { return busy_; }
    int fd() const { return event_; } // readable once it has returned
    // After poll() found fd() readable: true when the drain has returned.
    bool done();
    // Waits for it at most `ms` milliseconds (the end of a run); true when it returned.
    bool wait(int ms);
    // Forgets the drain; one still waiting has `tty`'s output (the same device, still
    // open) flushed, which ends it.
    void forget(int tty);

  private:
    int event_ = -1;
    bool busy_ = false;
};

// The tty a serial device or pty line holds as its far end: the open descriptor with its
// outbox, the termios that follow the card, the modem lines, PARMRK decoding, the changes
// that wait for the transmitter, and the settings given back at the end. The line gives it
// the card's calls and its wait items; it gives the line what it reads and its loss.
class tty_port {
  public:
    // What the line does with what comes from the tty.
    class user {
      public:
        // Bytes read at time t; `errors` (vpc::lsr_pe, lsr_fe, lsr_bi) for one character
        // the tty marked (n is 1 then).
        virtual void from_tty(const uint8_t* bytes, size_t n, uint8_t errors, vtime t) = 0;
        // The tty failed and is closed; `for_now`: as a device that went away does (a
        // hang-up, a device that is no more), so it may come back.
        virtual void tty_lost(const std::string& why, bool for_now) = 0;

      protected:
        ~user() = default;
    };

    // `marks`: the tty marks parity and framing errors and breaks (PARMRK): a device, not
    // a pty's master. `inputs`: the line's modem inputs, which the port keeps.
    tty_port(const line_request& r, user& u, vpc::modem_inputs& inputs, bool marks);
    // The settings given back, then the tty closed.
    ~tty_port();
    tty_port(const tty_port&) = delete;
    tty_port& operator=(const tty_port&) = delete;

    // The open tty is `fd` from now on (the first time, or again when the device has come
    // back): the card's present settings go onto it, the break too. False with the reason
    // when they cannot (fd is closed then).
    bool take(int fd, std::string& why);
    bool is_open() const { return end_.fd >= 0; }
    // The card's settings as the program last set them ("9600 8N1, DTR on, RTS on").
    std::string settings() const;

    // The card's calls (vpc::serial_line's), and the host's turn.
    void transmitted(const vpc::wire_char& c);
    void outputs_changed(bool dtr, bool rts);
    void break_changed(bool on);
    void format_changed(const vpc::line_format& f);
    vtime next_input_change(vtime after) const;
    void poll(vtime t);
    void send_held();
    // Its wait items: input while the line wants bytes, and no more read than `room`.
    void add_waits(std::vector<wait_item>& items, bool wants_bytes);
    void handle(const wait_item* items, size_t n, vtime t, size_t room);

  private:
    void apply_format(const vpc::line_format& f);
    void apply_outputs(bool dtr, bool rts);
    void apply_break(bool on);
    // The changes that wait go onto the device in turn, each once what was sent before it
    // has left the transmitter, with the bytes sent after it behind it.
    struct waiting_change;
    void queue_change(const waiting_change& c);
    void advance();
    void drained();
    bool transmitter_empty();
    // At the end of a run: the changes that wait, within `ms` milliseconds, else the
    // program's last levels at once; the time it took.
    vtime finish_changes(int ms);
    void drop_changes();
    // What the changes that wait and the bytes behind them hold, each change counted as a
    // byte, within the outbox's bound as one.
    size_t waiting_memory() const { return waiting_.size() + waiting_bytes_ + end_.out.held(); }
    void check_inputs(vtime t);
    void take_bytes(const uint8_t* bytes, size_t n, vtime t);
    void lost(const char* what);

    void give_back();

    const line_request& request_;
    user& user_;
    vpc::modem_inputs& inputs_;
    const bool marks_;
    endpoint end_;    // the open tty, -1 while there is none
    termios found_{}; // as the device was when opened
    bool found_known_ = false;
    bool setting_up_ = false;
    bool giving_back_ = false; // a loss now is the line's end, not a device gone for now
    std::string set_up_failed_;
    vpc::line_format format_;
    bool dtr_ = false, rts_ = false, break_ = false;
    bool outputs_set_ = false; // the program has set DTR/RTS (until then the kernel's stay)
    // A change of DTR and RTS, the break or the format (past the bound, several at once).
    struct waiting_change {
        bool outputs = false, dtr = false, rts = false;
        bool breaks = false, on = false;
        bool formats = false;
        vpc::line_format format;
        std::string after; // what the card sent after the change, before the next one
    };
    std::deque<waiting_change> waiting_;
    size_t waiting_bytes_ = 0;
    bool losing_ = false;
    bool sent_ = false; // bytes went to the device since its transmitter was last empty
    tx_drain drain_;
    bool modem_lines_ = true;
    vtime next_check_ = 0;
    // PARMRK decoding: 0 nothing held, 1 after FFh, 2 after FFh 00h.
    int mark_state_ = 0;
};

} // namespace host
