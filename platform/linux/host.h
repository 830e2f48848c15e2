// The host behind the Linux program's virtual PC: the terminal (or whatever standard
// output is), the keyboard as standard input, host files, and the raw terminal mode.
// One file each: host_console.cpp, host_keyboard.cpp, host_files.cpp, host_terminal.cpp
// (the terminal's mode, signals and standard descriptors).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/services.h"
#include "platform/host/session_log.h"
#include "platform/host/terminal_keys.h"
#include "platform/linux/poll_loop.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/keyboard.h"

namespace host {

class keyboard;

// Standard output is the host's fd; the BIOS screen is the terminal, when there is one. On
// a terminal the bytes of one stretch of work go out in one write (the machine flushes
// before the host sleeps, and at least every millisecond); a file or a pipe gets each DOS
// write as it is. Output errors go unreported, as on DOS.
//
// Nothing is lost to a reader that is slow or stops for a while: a write the descriptor
// does not take at once waits for it in poll() (standard output is written without
// blocking, on a description of its own when the one it was given blocks). Meanwhile the
// keys are read, and END or ALT+X among them ends the wait: from then on what the
// descriptor does not take at once is dropped, and the program goes on to its end. After a
// stop signal the console waits at most stop_wait for the descriptor. The input's end is
// not an END here: what the program writes still goes out, however long the reader takes.
class console : public vpc::console_device {
  public:
    console(int fd, poll_loop& loop);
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
    // The keyboard read while the descriptor takes nothing (none: the wait ends only with
    // a signal).
    void watch_keys(keyboard* k) { keys_ = k; }
    // The bytes out now, waiting for the descriptor as above.
    void put(const uint8_t* bytes, size_t n);

    static constexpr vtime stop_wait = vpc::ms(300);

  private:
    bool wait_for_room();
    int fd_;
    int out_; // fd_, or a non-blocking description of the same file
    poll_loop& loop_;
    keyboard* keys_ = nullptr;
    bool terminal_;
    bool mid_line_ = false;
    vtime give_up_at_ = vpc::never; // past it, what the descriptor does not take is dropped
    std::string held_;
    session_log* log_ = nullptr;
    std::vector<wait_item> items_;
    std::vector<pollfd> fds_;
};

// On a terminal left mid-line, a line end after the run, so that the shell's prompt starts
// a line of its own (the program's bytes are as it wrote them).
void end_on_fresh_line();

// The last time the run showed that it was still busy with the line (a character from a
// line entered a card, standard output took bytes), on the host's clock: what the end of
// a piped input waits for.
vtime last_activity();
void note_activity(vtime t);

// Keys from the host's fd, read in the poll loop. On a terminal its escape sequences become
// DOS keys; otherwise the bytes are the keys as they come. At the end of the input, once
// every key is taken, the keyboard gives END (00h 4Fh) once, when the run has been quiet
// for quiet_end (no key taken, nothing received, nothing written): what the ring holds and
// what answers the last keys are shown first, and a piped run ends instead of waiting for
// ever.
class keyboard : public vpc::keyboard_device, public poll_source {
  public:
    keyboard(int fd, bool terminal);
    bool peek(vtime now, uint8_t& byte) override;
    void take() override;
    vtime next_time() const override;

    void add_waits(std::vector<wait_item>& items) override;
    void handle(const wait_item* items, size_t n, vtime t) override;

    ~keyboard() override;
    // While standard output takes nothing: whether END or ALT+X was typed (waits among the
    // keys, or the program has taken it and is ending).
    bool ends_run() const;
    // Among the keys typed on a terminal and not yet taken, the first that gives up a wait
    // of the host's own (below): "END", "ALT+X" or "Ctrl-C"; "" for none. Keys from a pipe
    // give up nothing: their bytes are meant for the line.
    std::string gives_up() const;

    static constexpr vtime quiet_end = vpc::sec(1);

  private:
    void read_input(vtime now);
    vtime end_due() const;
    int fd_;
    bool terminal_;
    bool ended_ = false, end_given_ = false, end_typed_ = false;
    vtime ended_at_ = 0, taken_at_ = 0, peeked_at_ = 0;
    std::deque<uint8_t> ready_;
    key_translator translator_;
};

// poll_with_keys (platform/host/services.h) reads this keyboard while the program reads a
// terminal: its keys go to the program afterwards, and none is left for the shell.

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

// Every catchable signal that would end the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF) ends the run, not the process at
// once: the handler only wakes the poll loop, which stops the run (a vpc::run_stop) at the
// machine's next look at the host; main then writes out what the program still holds,
// restores the terminal, closes the lines (a pty's link removed) and the trace, and lets
// the signal end linea (die_of). A second signal while that is under way ends linea at
// once, the terminal restored. SIGXFSZ is ignored: a file past the size limit fails its
// write as a full disk does.
void catch_stop_signals(poll_loop& loop);
// stop_signal() (services.h): the signal that stopped the run, or 0.
[[noreturn]] void die_of(int sig);

// One line on standard error ("linea: " and the text). On a terminal it starts a line of
// its own: what the program wrote so far goes out first, and a line end when the cursor
// stands after received text. Standard error is never waited for: what it does not take
// at once waits in the poll loop (notices_in), 64 KB of whole lines at most; a notice past
// that is dropped, and once the rest has gone out one more says how many were. At the end
// (finish_notices, also at exit) what still waits gets 300 ms. (report: services.h.)
void notices_in(poll_loop& loop);
void finish_notices();

} // namespace host
