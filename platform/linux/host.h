// The host behind the Linux program's virtual PC: the terminal (or whatever standard
// output is), the keyboard as standard input, host files, and the raw terminal mode.
// One file each: host_console.cpp, host_keyboard.cpp, host_files.cpp, host_terminal.cpp
// (the terminal's mode, signals and standard descriptors).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/linux/poll_loop.h"
#include "platform/linux/session_file.h"
#include "platform/linux/terminal_keys.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/keyboard.h"

namespace host {

// LINEA_LOG=PATH: a copy of what the program writes to its screen, byte for byte as standard
// output gets it, appended to PATH (as picocom's --logfile). It goes out as the session runs
// (a live file of the poll loop) and at the end.
class session_log : public live_file {
  public:
    explicit session_log(std::unique_ptr<session_file> file) : file_(std::move(file)) {}
    void add(const uint8_t* bytes, size_t n);
    bool holding() const override { return file_->ok() && !file_->buffer().empty(); }
    void write_out() override { file_->write_out(); }
    void close() { file_->close(); }

  private:
    std::unique_ptr<session_file> file_;
};

// The log for LINEA_LOG's value, opened at once; null with a message when it cannot be.
std::unique_ptr<session_log> open_log(const std::string& path, std::string& error);

// Standard output is the host's fd; the BIOS screen is the terminal, when there is one. On
// a terminal the bytes of one stretch of work go out in one write (the machine flushes
// before the host sleeps, and at least every millisecond); a file or a pipe gets each DOS
// write as it is. Output errors go unreported, as on DOS.
class console : public vpc::console_device {
  public:
    explicit console(int fd);
    ~console() override;
    void write(const uint8_t* bytes, size_t n) override;
    bool is_device() const override { return terminal_; }
    void screen_clear() override; // only on a terminal: a redirected file gets nothing
    void flush() override;
    void log_to(session_log* log) { log_ = log; } // null: none
    // Whether the terminal's cursor stands after text on its line (the last byte written
    // was not a line feed), so that a notice or the shell's prompt would land beside it.
    bool mid_line() const { return mid_line_; }
    void line_begun() { mid_line_ = false; }

  private:
    int fd_;
    bool terminal_;
    bool mid_line_ = false;
    std::string held_;
    session_log* log_ = nullptr;
};

// On a terminal left mid-line, a line end after the run, so that the shell's prompt starts
// a line of its own (the program's bytes are as it wrote them).
void end_on_fresh_line();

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
// untranslated). terminal_restore gives the saved mode back; it also runs at exit.
// SIGTSTP gives the saved mode back while linea is stopped, SIGCONT raw mode again.
void terminal_raw(int fd);
void terminal_restore();

// Standard input, output and error closed at start are opened on /dev/null, so that no
// line or file takes their place.
void standard_descriptors();

// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the run, not the process at once: the handler
// only wakes the poll loop, which stops the run (a vpc::run_stop) at the machine's next look
// at the host; main then writes out what the program still holds, restores the terminal and
// lets the signal end linea (die_of). A second signal while that is under way ends linea
// at once, the terminal restored.
void catch_stop_signals(poll_loop& loop);
int stop_signal(); // the signal that stopped the run, or 0
[[noreturn]] void die_of(int sig);

// One line on standard error ("linea: " and the text). On a terminal it starts a line of
// its own: what the program wrote so far goes out first, and a line end when the cursor
// stands after received text.
void report(const std::string& text);

} // namespace host
