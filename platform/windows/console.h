// The Windows host's console: standard output (the screen, or a file or pipe), the keyboard
// (ReadConsoleInput's key events, or the bytes of a pipe or file), the console's modes and
// code pages while linea.exe runs and given back at every end, and the console's control
// events (Ctrl-C, Ctrl-Break, the window closed, a logoff or shutdown).
//
// The screen: the console's own virtual-terminal processing where it has it (Windows 10 and
// later, Windows Terminal), so that the escape sequences the far end sends act as they do on
// a Linux terminal; a line feed only moves down (DISABLE_NEWLINE_AUTO_RETURN), as on a
// terminal in raw mode. The output code page is 437 while linea.exe runs: the program's
// bytes 80h-FFh are the PC's own characters (box drawing, accented letters) on a DOS PC's
// screen, and code page 437 is that screen's. A file or pipe gets the bytes as they are, each
// DOS write as it comes, as on Linux.
//
// A file or pipe is written by a thread of its own, at most queued bytes behind the program,
// so that a reader that is slow or stops loses nothing and holds only the program: with the
// queue full, the program waits for room, reading the keys meanwhile, and END or ALT+X among
// them ends the wait; from then on what does not fit is dropped and the program goes on to
// its end. After the window closes (a logoff, a shutdown) it waits at most stop_wait. At the
// end what is queued still goes out, however long the reader takes, unless END or ALT+X ends
// that wait too.
//
// The keyboard: with ENABLE_PROCESSED_INPUT off, Ctrl-C is a key (03h) and not an event;
// Ctrl-Break is always an event, and gives 03h too, one a press.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <winsock2.h>

#include "platform/host/wait.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/keyboard.h"

namespace win {

using host::wait_item;
using vpc::vtime;

// The console's modes and code pages as linea.exe found them, and its own set: given back by
// console_restore (at the end, at exit, and when the window closes or the user logs off).
// Nothing changes when standard input and output are no console.
void console_take(HANDLE in, HANDLE out);
void console_restore();

// The control events: Ctrl-C and Ctrl-Break give 03h as a key (counted here, taken by the
// keyboard); closing the window, a logoff or a shutdown stop the run as a signal does on
// Linux (stop_event() set), with the console given back first.
void catch_console_events();
HANDLE stop_event();   // signalled when the run is to stop
int stop_event_kind(); // CTRL_CLOSE_EVENT... + 1, or 0 for none
// The Ctrl-Break and Ctrl-C presses the events gave since the last call.
int take_ctrl_presses();
HANDLE ctrl_press_event(); // signalled while presses wait

// The last time the run showed that it was still busy with the line, on the host's clock:
// what the end of a piped input waits for.
vtime last_activity();
void note_activity(vtime t);

class keyboard;

class console : public vpc::console_device {
  public:
    console(HANDLE out, vpc::clock& clock);
    ~console() override;
    void write(const uint8_t* bytes, size_t n) override;
    bool is_device() const override { return screen_; }
    void screen_clear() override;
    void flush() override;
    void put(const uint8_t* bytes, size_t n);
    bool mid_line() const { return mid_line_; }
    void line_begun() { mid_line_ = false; }
    // A copy of what the screen gets (LINEA_LOG), or null.
    void log_to(std::function<void(const uint8_t*, size_t)> log) { log_ = std::move(log); }
    // The keyboard read while the queue is full (none: only the window's close ends it).
    void watch_keys(keyboard* k) { keys_ = k; }
    // What is queued out, waiting for the reader as above.
    void finish();

    static constexpr size_t queued = 4096;
    static constexpr vtime stop_wait = vpc::ms(300);

  private:
    struct writer;
    bool wait_until_queue(size_t at_most);
    HANDLE out_;
    vpc::clock& clock_;
    bool screen_;
    bool vt_; // the console takes escape sequences
    bool mid_line_ = false;
    std::string held_;
    std::function<void(const uint8_t*, size_t)> log_;
    std::unique_ptr<writer> writer_; // a file or pipe's
    keyboard* keys_ = nullptr;
    bool dropping_ = false;
    vtime give_up_at_ = vpc::never;
};

// The screen's console when standard output is one (notices share it).
console* screen();

// Keys from the console or from a pipe or file (read on a thread of its own, which stops
// when keys_held wait). At the end of piped input, once every key is taken, the keyboard
// gives END (00h 4Fh) once, after quiet_end with nothing going on, as on Linux.
class keyboard : public vpc::keyboard_device, public host::poll_source {
  public:
    keyboard(HANDLE in, bool console);
    ~keyboard() override;
    bool peek(vtime now, uint8_t& byte) override;
    void take() override;
    vtime next_time() const override;
    void add_waits(std::vector<wait_item>& items) override;
    void handle(const wait_item* items, size_t n, vtime t) override;
    bool ends_run() const;
    std::string gives_up() const;
    // Key events into DOS keys (what handle does with the console's records).
    void add_records(const INPUT_RECORD* records, size_t n);

    static constexpr vtime quiet_end = vpc::sec(1);
    static constexpr size_t keys_held = 4096;

  private:
    void read_input(vtime now);
    vtime end_due() const;
    static DWORD WINAPI reader(void* self);

    HANDLE in_;
    bool console_;
    bool ended_ = false, end_given_ = false, end_typed_ = false;
    vtime ended_at_ = 0, taken_at_ = 0, peeked_at_ = 0;
    std::deque<uint8_t> ready_;
    // A pipe or file: what the reader thread has read, and whether the input has ended.
    std::mutex m_;
    std::string piped_;
    bool piped_end_ = false;
    HANDLE data_ = nullptr, room_ = nullptr, thread_ = nullptr;
};

// The keyboard when it is the console's (a wait of the host's own reads it), or null.
keyboard* typed_on();

} // namespace win
