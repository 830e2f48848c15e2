// DOS: the keyboard (functions 0Bh and 07h, with Ctrl-C and int 23h), standard output
// (handle 1) and the console behind it, the disk and the file handles, the interrupt
// vectors (functions 25h and 35h), its critical errors (int 24h), and the start and end of
// a program. Each function takes the board it works on (board.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc.h"
#include "platform/vpc/board.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/keyboard.h"
#include "platform/vpc/next_event.h"
#include "platform/vpc/vector_table.h"

namespace vpc {

class dos_kernel {
  public:
    // The keyboard and the disk a machine starts with (its own `keys` and `files`).
    dos_kernel(keyboard_device& keys, disk& files)
        : keys_(keys), files_(files), keyboard_(&keys), disk_(&files) {}

    // ---- the functions ----
    bool key_ready(board& b);   // 0Bh (takes a waiting 03h and raises int 23h)
    uint8_t key_read(board& b); // 07h
    void write(board& b, const uint8_t* bytes, uint16_t n);               // 40h, handle 1
    bool stdout_is_device(board& b);                                      // 4400h, handle 1
    int16_t open(board& b, const char* path);                             // 3Dh, read-only
    int16_t read(board& b, int16_t handle, uint8_t* buffer, uint16_t n);  // 3Fh
    void close(board& b, int16_t handle);                                 // 3Eh
    far_address get_vector(board& b, const vector_table& t, uint8_t n);   // 35h
    void set_vector(board& b, vector_table& t, uint8_t n, far_address a); // 25h
    // What DOS does when its own handler of vector n (20h-2Fh) is reached.
    void system_handler(board& b, uint8_t n);

    // ---- a program ----
    // It starts: its PSP keeps vectors 22h-24h as they are.
    void program_started(const vector_table& t);
    // It ends, whichever way: its files are closed, and the terminate, Ctrl-C and
    // critical-error vectors come back from its PSP.
    void program_ended(vector_table& t);

    // ---- its devices ----
    console_device& console() { return *console_; }
    void set_console(std::unique_ptr<console_device> c) {
        own_console_ = std::move(c);
        console_ = own_console_ ? own_console_.get() : &unseen_screen_;
    }
    keyboard_device& keyboard() const { return *keyboard_; }
    void set_keyboard(std::unique_ptr<keyboard_device> k, vtime now) {
        own_keyboard_ = std::move(k);
        keyboard_ = own_keyboard_ ? own_keyboard_.get() : &keys_;
        next_key_moved(now);
    }
    // The next key to come, a source of events (one waiting already is none).
    void count_next_event_in(earliest_event* e) { next_key_.count_in(e); }
    disk& drive() { return *disk_; }
    void set_disk(std::unique_ptr<disk> d) {
        own_disk_ = std::move(d);
        disk_ = own_disk_ ? own_disk_.get() : &files_;
    }
    size_t open_count() const {
        size_t n = 0;
        for (const auto& f : handles_)
            n += f != nullptr;
        return n;
    }
    // Bytes written to standard output so far.
    size_t written() const { return written_; }

  private:
    static const int16_t first_handle = 5;
    static const int16_t handle_count = 20;

    // The lowest free handle (0-4 are the standard devices), or -1: too many open files.
    int16_t free_handle() const {
        int16_t h = first_handle;
        while (h < handle_count && handles_[h])
            ++h;
        return h == handle_count ? -1 : h;
    }
    open_file* file(int16_t h) { return h >= 0 && h < handle_count ? handles_[h].get() : nullptr; }
    void take_ctrl_c(board& b);
    bool key_waiting(board& b);
    uint8_t critical_error(board& b, uint8_t area);
    void take_key(board& b) {
        keyboard().take();
        next_key_moved(b.now());
    }
    void next_key_moved(vtime now) {
        vtime k = keyboard().next_time();
        next_key_.move(k > now ? k : never);
    }

    // The console until one is set: a device (as the screen is), its output unseen.
    quiet_console unseen_screen_{quiet_console::device};
    std::unique_ptr<console_device> own_console_;
    console_device* console_ = &unseen_screen_;
    keyboard_device& keys_;
    disk& files_;
    keyboard_device* keyboard_;
    std::unique_ptr<keyboard_device> own_keyboard_;
    disk* disk_;
    std::unique_ptr<disk> own_disk_;
    std::unique_ptr<open_file> handles_[handle_count]; // DOS's table of a process's 20
    size_t written_ = 0;
    far_address psp_vectors_[3]; // 22h-24h as they were at program start
    event_slot next_key_;
};

} // namespace vpc
