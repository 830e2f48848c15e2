// What a serial device and a pty have in common: a Linux tty whose termios follow the card,
// one to one as QEMU's tty_serial_ioctl() maps them. The divisor and the Line Control
// Register become the speed (115200 / divisor), CSIZE, PARENB/PARODD/CMSPAR and CSTOPB, in
// raw mode with CLOCAL and no flow control; DTR and RTS follow the Modem Control Register
// (TIOCMBIS/TIOCMBIC) and keep their levels when linea ends (no HUPCL); the break bit
// holds a break (TIOCSBRK/TIOCCBRK); CTS, DSR, RI and DCD come back from TIOCMGET, looked
// at a few times a second. A tty without modem lines (a pty) refuses those requests: that
// is not a failure, it has none. At the end the device gets back the termios it had when
// linea opened it, every flag and the speed, HUPCL excepted: DTR and RTS keep the levels
// the program left, as a PC's card keeps them when a DOS program ends.
#pragma once

#include <termios.h>

#include "platform/linux/lines/line.h"

namespace host {

// The termios for a line format, on top of what `base` holds (a raw mode is made of it).
// `marks`: parity and framing errors and breaks come in marked (PARMRK).
termios termios_for(const termios& base, const vpc::line_format& f, bool marks);
// The standard speed nearest to the format's rate (B300 ... B115200).
speed_t speed_for(const vpc::line_format& f);

class tty_line : public host_line {
  public:
    explicit tty_line(const line_request& r);
    ~tty_line() override;

    void transmitted(const vpc::wire_char& c) override;
    void outputs_changed(vtime t, bool dtr, bool rts) override;
    void break_changed(vtime t, bool on) override;
    void format_changed(vtime t, const vpc::line_format& f) override;
    vtime next_input_change(vtime after) const override;
    void poll(vtime t) override;

    void add_fds(std::vector<pollfd>& fds) override;
    void handle(const pollfd* fds, size_t n, vtime t) override;
    void send_held() override;

  protected:
    // Called by open() once end_.fd is the open tty (the first time, or again when the device
    // has come back): the card's present settings go onto it, the break too. False with the
    // reason when they cannot (end_.fd is closed then).
    bool set_up(std::string& why);
    // The card's settings as the program last set them ("9600 8N1, DTR on, RTS on").
    std::string settings() const;
    bool marks_ = true; // decode PARMRK (a device; not a pty's master)
    endpoint end_;      // the open tty, -1 while there is none

  private:
    void apply_format();
    void apply_outputs();
    void check_inputs(vtime t);
    void take_bytes(const uint8_t* bytes, size_t n, vtime t);
    void lost(const char* what);

    void give_back();

    termios found_{}; // as the device was when opened
    bool found_known_ = false;
    bool setting_up_ = false;
    std::string set_up_failed_;
    vpc::line_format format_;
    bool dtr_ = false, rts_ = false, break_ = false;
    bool modem_lines_ = true;
    vtime next_check_ = 0;
    // PARMRK decoding: 0 nothing held, 1 after FFh, 2 after FFh 00h.
    int mark_state_ = 0;
};

} // namespace host
