// DOS's functions, each on the board it is given.
#include "platform/vpc/dos.h"

#include <algorithm>
#include <cstdio>

#include "platform/vpc/at_bus.h"
#include "platform/vpc/cpu.h"
#include "platform/vpc/pacing.h"
#include "platform/vpc/run.h"

namespace vpc {

// ---- keyboard ----

void dos_kernel::take_ctrl_c(board& b) {
    take_key(b);
    b.note("ctrl-c taken by DOS");
    b.raise_int(0x23); // an IRET from the handler lets DOS carry on
}

// A key waits (a Ctrl-C found on the way is DOS's: taken, int 23h raised).
bool dos_kernel::key_waiting(board& b) {
    for (;;) {
        uint8_t byte;
        if (!keyboard().peek(b.now(), byte)) return false;
        if (byte != 0x03) return true;
        take_ctrl_c(b);
    }
}

bool dos_kernel::key_ready(board& b) {
    // A key poll that finds none with nothing done since the last: the program has nothing
    // to do until the next key or the next thing a card does, and rests until then.
    bool owed = b.pace().owes_bytes();
    b.enter(b.cost().dos_call);
    bool ready = key_waiting(b);
    if (!ready && b.pace().keys_idle(owed) && b.pace().polls_rest()) {
        b.rest_until(b.upcoming_event(), true);
        ready = key_waiting(b);
    }
    return ready;
}

uint8_t dos_kernel::key_read(board& b) {
    b.enter(b.cost().dos_call);
    for (;;) {
        uint8_t byte;
        if (keyboard().peek(b.now(), byte)) {
            take_key(b);
            b.pace().did_work();
            return byte;
        }
        if (!b.wait_for_event())
            throw run_stop(ending::time_limit, "the program waits for a key that never comes");
    }
}

// ---- standard output ----

void dos_kernel::write(board& b, const uint8_t* bytes, uint16_t n) {
    b.enter(b.cost().dos_call + n * b.cost().console_byte);
    if (b.dos_setup().ctrl_c_on_console_output && console().is_device()) {
        uint8_t byte;
        while (keyboard().peek(b.now(), byte) && byte == 0x03)
            take_ctrl_c(b);
    }
    if (record* r = b.rec())
        r->console.push_back({b.now(), std::string(reinterpret_cast<const char*>(bytes), n)});
    console().write(bytes, n);
    written_ += n;
    b.pace().did_work();
}

bool dos_kernel::stdout_is_device(board& b) {
    b.enter(b.cost().dos_call);
    return console().is_device();
}

// ---- files ----

// The area bits of int 24h's AH: 10b the directory, 11b the data area; bit 0 clear: a read.
static const uint8_t critical_area_directory = 0x04;
static const uint8_t critical_area_data = 0x06;

// DOS's critical error: int 24h with the flags in AH (what this DOS allows, the area, a
// read) and the drive (C:) in AL, and its answer as DOS takes it. An answer DOS does not
// allow becomes Fail (Ignore, Retry) or Abort (Fail); on Abort DOS ends the program.
uint8_t dos_kernel::critical_error(board& b, uint8_t area) {
    uint8_t allows = b.dos_setup().critical_error_allows;
    uint8_t flags = static_cast<uint8_t>(allows | area);
    b.ax() = static_cast<uint16_t>(flags << 8 | 0x02);
    char text[48];
    std::snprintf(text, sizeof text, "critical error, int 24h with AH=%02Xh", flags);
    b.note(text);
    b.raise_int(0x24);
    uint8_t answer = static_cast<uint8_t>(b.ax());
    if (allows) {
        if ((answer == critical_ignore && !(flags & critical_ignore_allowed)) ||
            (answer == critical_retry && !(flags & critical_retry_allowed)))
            answer = critical_fail;
        if (answer == critical_fail && !(flags & critical_fail_allowed)) answer = critical_abort;
    } else if (answer == critical_fail) {
        answer = critical_abort; // DOS 2 knows no Fail
    }
    if (answer > critical_fail) answer = critical_abort;
    if (answer == critical_abort) {
        b.note("DOS ends the program (Abort)");
        throw run_stop(ending::critical_abort, "DOS ended the program on Abort");
    }
    return answer;
}

int16_t dos_kernel::open(board& b, const char* path) {
    b.enter(b.cost().dos_call);
    b.pace().did_work();
    int16_t h = free_handle();
    if (h < 0) return -1; // too many open files
    while (drive().open_is_critical(path ? path : "")) {
        uint8_t answer = critical_error(b, critical_area_directory);
        if (answer == critical_fail) return -1;
        if (answer == critical_ignore) break; // DOS goes on with the open
        // Retry: the drive is asked again.
    }
    std::unique_ptr<open_file> f = drive().open(path ? path : "");
    if (!f) return -1;
    handles_[h] = std::move(f);
    return h;
}

int16_t dos_kernel::read(board& b, int16_t handle, uint8_t* buffer, uint16_t n) {
    b.enter(b.cost().dos_call);
    b.pace().did_work();
    open_file* f = file(handle);
    if (!f) return -1;
    for (;;) {
        int got = f->read(buffer, n);
        if (got != open_file::critical) return static_cast<int16_t>(got);
        uint8_t answer = critical_error(b, critical_area_data);
        if (answer == critical_fail) return -1;
        if (answer == critical_ignore) return static_cast<int16_t>(f->read_past_fault(buffer, n));
        // Retry: the same request again.
    }
}

void dos_kernel::close(board& b, int16_t handle) {
    b.enter(b.cost().dos_call);
    b.pace().did_work();
    if (handle >= 0 && handle < handle_count) handles_[handle].reset();
}

// ---- the vectors ----

far_address dos_kernel::get_vector(board& b, const vector_table& t, uint8_t n) {
    b.enter(b.cost().dos_call);
    return t.get(n);
}

void dos_kernel::set_vector(board& b, vector_table& t, uint8_t n, far_address a) {
    b.enter(b.cost().dos_call);
    t.set(n, a); // DOS writes both words with interrupts disabled
    if (record* r = b.rec()) r->vector_writes.push_back({b.now(), n, a, false});
}

void dos_kernel::system_handler(board& b, uint8_t n) {
    if (n == 0x23) {
        b.note("ctrl-c ended the program");
        throw run_stop(ending::ctrl_c, "DOS's Ctrl-C handler ended the program");
    } else if (n == 0x24) {
        // COMMAND.COM's "Abort, Retry, Ignore, Fail?": the user's answer in AL.
        std::vector<uint8_t>& answers = b.dos_setup().prompt_answers;
        uint8_t answer = critical_fail;
        if (!answers.empty()) {
            answer = answers.front();
            answers.erase(answers.begin());
        }
        b.ax() = static_cast<uint16_t>((b.ax() & 0xFF00) | answer);
        b.note("DOS's critical-error prompt answered " + std::to_string(answer));
    }
    // Everything else returns at once.
}

// ---- a program ----

void dos_kernel::program_started(const vector_table& t) {
    for (int i = 0; i < 3; ++i)
        psp_vectors_[i] = t.get(static_cast<uint8_t>(0x22 + i));
}

void dos_kernel::program_ended(vector_table& t) {
    for (auto& f : handles_)
        f.reset();
    console().flush();
    for (int i = 0; i < 3; ++i)
        t.set(static_cast<uint8_t>(0x22 + i), psp_vectors_[i]);
}

} // namespace vpc
