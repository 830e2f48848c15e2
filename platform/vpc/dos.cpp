// DOS: the keyboard (functions 0Bh and 07h, with Ctrl-C and int 23h), standard output
// (handle 1), the file handles, and the start and end of a program.
#include "platform/vpc/dos.h"
#include "platform/vpc/machine.h"

#include <algorithm>
#include <cstdio>

namespace vpc {

void machine::redirect_stdout(bool redirected) {
    dos_.set_console(std::make_unique<quiet_console>(!redirected));
}

void machine::set_console(std::unique_ptr<console_device> c) {
    dos_.set_console(std::move(c));
}

void machine::set_keyboard(std::unique_ptr<keyboard_device> k) {
    sched_.changed();
    dos_.set_keyboard(std::move(k));
}

void machine::set_disk(std::unique_ptr<disk> d) {
    dos_.set_disk(std::move(d));
}

// ---- keyboard ----

void machine::take_ctrl_c() {
    dos_.keyboard().take();
    sched_.changed();
    note("ctrl-c taken by DOS");
    raise_int(0x23); // an IRET from the handler lets DOS carry on
}

// A key waits (a Ctrl-C found on the way is DOS's: taken, int 23h raised).
bool machine::key_waiting() {
    for (;;) {
        uint8_t byte;
        if (!dos_.keyboard().peek(sched_.now(), byte)) return false;
        if (byte != 0x03) return true;
        take_ctrl_c();
    }
}

bool machine::dos_key_ready() {
    // A key poll that finds none with nothing done since the last: the program has nothing
    // to do until the next key or the next thing a card does, and rests until then.
    bool owed = pace_.owes();
    enter(cost.dos_call);
    bool ready = key_waiting();
    if (!ready && pace_.keys_idle(owed) && pace_.rests()) {
        rest_until(upcoming_event(), true);
        ready = key_waiting();
    }
    return ready;
}

void machine::wait_for_key() {
    if (pace_.on_clock()) {
        rest_until(upcoming_event(), true);
        return;
    }
    vtime next = next_event_time();
    if (next == never)
        throw run_stop(ending::time_limit, "the program waits for a key that never comes");
    idle_until(std::max(next, sched_.now() + 1));
}

uint8_t machine::dos_key_read() {
    enter(cost.dos_call);
    for (;;) {
        uint8_t byte;
        if (dos_.keyboard().peek(sched_.now(), byte)) {
            dos_.keyboard().take();
            sched_.changed(); // the next key's time
            pace_.worked();
            return byte;
        }
        wait_for_key();
    }
}

void machine::dos_write(const uint8_t* bytes, uint16_t n) {
    enter(cost.dos_call + n * cost.console_byte);
    if (knob.ctrl_c_on_console_output && dos_.console().is_device()) {
        uint8_t byte;
        while (dos_.keyboard().peek(sched_.now(), byte) && byte == 0x03)
            take_ctrl_c();
    }
    if (recording_)
        rec_.console.push_back(
            {sched_.now(), std::string(reinterpret_cast<const char*>(bytes), n)});
    dos_.console().write(bytes, n);
    dos_.wrote(n);
    pace_.worked();
}

bool machine::dos_stdout_is_device() {
    enter(cost.dos_call);
    return dos_.console().is_device();
}

// ---- files ----

// The area bits of int 24h's AH: 10b the directory, 11b the data area; bit 0 clear: a read.
static const uint8_t critical_area_directory = 0x04;
static const uint8_t critical_area_data = 0x06;

// DOS's critical error: int 24h with the flags in AH (what this DOS allows, the area, a
// read) and the drive (C:) in AL, and its answer as DOS takes it. An answer DOS does not
// allow becomes Fail (Ignore, Retry) or Abort (Fail); on Abort DOS ends the program.
uint8_t machine::dos_critical_error(uint8_t area) {
    uint8_t flags = static_cast<uint8_t>(knob.critical_error_allows | area);
    knob.cpu_ax = static_cast<uint16_t>(flags << 8 | 0x02);
    char text[48];
    std::snprintf(text, sizeof text, "critical error, int 24h with AH=%02Xh", flags);
    note(text);
    raise_int(0x24);
    uint8_t answer = static_cast<uint8_t>(knob.cpu_ax);
    if (knob.critical_error_allows) {
        if ((answer == critical_ignore && !(flags & critical_ignore_allowed)) ||
            (answer == critical_retry && !(flags & critical_retry_allowed)))
            answer = critical_fail;
        if (answer == critical_fail && !(flags & critical_fail_allowed)) answer = critical_abort;
    } else if (answer == critical_fail) {
        answer = critical_abort; // DOS 2 knows no Fail
    }
    if (answer > critical_fail) answer = critical_abort;
    if (answer == critical_abort) {
        note("DOS ends the program (Abort)");
        throw run_stop(ending::critical_abort, "DOS ended the program on Abort");
    }
    return answer;
}

int16_t machine::dos_open(const char* path) {
    enter(cost.dos_call);
    pace_.worked();
    int16_t h = dos_.free_handle();
    if (h < 0) return -1; // too many open files
    while (dos_.drive().open_is_critical(path ? path : "")) {
        uint8_t answer = dos_critical_error(critical_area_directory);
        if (answer == critical_fail) return -1;
        if (answer == critical_ignore) break; // DOS goes on with the open
        // Retry: the drive is asked again.
    }
    std::unique_ptr<open_file> f = dos_.drive().open(path ? path : "");
    if (!f) return -1;
    dos_.opened(h, std::move(f));
    return h;
}

int16_t machine::dos_read(int16_t handle, uint8_t* buffer, uint16_t n) {
    enter(cost.dos_call);
    pace_.worked();
    open_file* f = dos_.file(handle);
    if (!f) return -1;
    for (;;) {
        int got = f->read(buffer, n);
        if (got != open_file::critical) return static_cast<int16_t>(got);
        uint8_t answer = dos_critical_error(critical_area_data);
        if (answer == critical_fail) return -1;
        if (answer == critical_ignore) return static_cast<int16_t>(f->read_past_fault(buffer, n));
        // Retry: the same request again.
    }
}

void machine::dos_close(int16_t handle) {
    enter(cost.dos_call);
    pace_.worked();
    dos_.close(handle);
}

// ---- a run ----

void machine::begin_run(bool program_only) {
    sched_.begin_run(program_only);
    look_at_far_ends(); // what a test scripted for the present before the run
    run_calls_start_ = calls_;
    cpu_.reset();
    for (int i = 0; i < 3; ++i)
        dos_.psp_vectors[i] = ivt(static_cast<uint8_t>(0x22 + i));
}

void machine::end_run(ending how) {
    catch_up_devices(); // a test reads the cards after the run
    sched_.end_run();
    cpu_.reset();
    // What DOS does when a program ends, whichever way: its files are closed, and the
    // terminate, Ctrl-C and critical-error vectors come back from its PSP.
    dos_.close_all();
    dos_.console().flush();
    for (int i = 0; i < 3; ++i) {
        vectors_.set(static_cast<uint8_t>(0x22 + i), dos_.psp_vectors[i]);
    }
    run_calls_start_ = calls_;
    note(std::string("run ") + ending_name(how));
}

} // namespace vpc
