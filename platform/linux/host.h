// The host behind the Linux program's virtual PC: the terminal (or whatever standard
// output is), the keyboard as standard input, host files, and the raw terminal mode.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/linux/keys.h"
#include "platform/linux/poll_loop.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/keys.h"

namespace host {

// Standard output is the host's fd; the BIOS screen is the terminal, when there is one. On
// a terminal the bytes of one stretch of work go out in one write (the machine flushes
// before the host sleeps, and at least every millisecond); a file or a pipe gets each DOS
// write as it is. Output errors go unreported, as on DOS.
class console : public vpc::console_device {
  public:
    explicit console(int fd);
    void write(const uint8_t* bytes, size_t n) override;
    bool is_device() const override { return terminal_; }
    void screen_clear() override; // only on a terminal: a redirected file gets nothing
    void flush() override;

  private:
    int fd_;
    bool terminal_;
    std::string held_;
};

// Keys from the host's fd, read in the poll loop. On a terminal its escape sequences become
// DOS keys; otherwise the bytes are the keys as they come, and at the end of the input the
// keyboard gives END (00h 4Fh) once, so that a piped run ends instead of waiting for ever.
class keyboard : public vpc::keyboard_device, public poll_source {
  public:
    keyboard(int fd, bool terminal);
    bool peek(vtime now, uint8_t& byte) override;
    void take() override { ready_.pop_front(); }
    vtime next_time() const override;

    void add_fds(std::vector<pollfd>& fds) override;
    void handle(const pollfd* fds, size_t n, vtime t) override;

  private:
    void read_input(vtime now);
    int fd_;
    bool terminal_;
    bool ended_ = false;
    std::deque<uint8_t> ready_;
    key_translator translator_;
};

// Files opened by host path, read-only. Only a regular file opens: a folder, a FIFO or a
// device is a file that does not exist, as DOS would say of it.
class disk : public vpc::disk {
  public:
    std::unique_ptr<vpc::open_file> open(const std::string& path) override;
};

// Raw mode on a terminal (no echo, no line editing, no signals from Ctrl-C, output bytes
// untranslated). terminal_restore gives the saved mode back; it also runs at exit and on
// SIGTERM, SIGINT, SIGHUP and SIGQUIT before the signal ends the program.
void terminal_raw(int fd);
void terminal_restore();

// One line on standard error ("linea: " and the text).
void report(const std::string& text);

} // namespace host
