// DOS's own state: the devices behind it (the console on handle 1, the keyboard, the
// disk), the files open, how much went to standard output, and the vectors a program's
// PSP keeps. Its functions are the board's (dos.cpp): they spend time, raise int 23h and
// int 24h and rest.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc.h"
#include "platform/vpc/dos_devices.h"
#include "platform/vpc/keyboard.h"

namespace vpc {

class dos_state {
  public:
    // The keyboard and the disk a machine starts with (its own `keys` and `files`).
    dos_state(keyboard_device& keys, disk& files)
        : keys_(keys), files_(files), keyboard_(&keys), disk_(&files) {}

    console_device& console() { return *console_; }
    void set_console(std::unique_ptr<console_device> c) {
        own_console_ = std::move(c);
        console_ = own_console_ ? own_console_.get() : &screen_;
    }
    keyboard_device& keyboard() const { return *keyboard_; }
    void set_keyboard(std::unique_ptr<keyboard_device> k) {
        own_keyboard_ = std::move(k);
        keyboard_ = own_keyboard_ ? own_keyboard_.get() : &keys_;
    }
    disk& drive() { return *disk_; }
    void set_disk(std::unique_ptr<disk> d) {
        own_disk_ = std::move(d);
        disk_ = own_disk_ ? own_disk_.get() : &files_;
    }

    // The lowest free handle (0-4 are the standard devices), or -1: too many open files.
    int16_t free_handle() const {
        int16_t h = first_handle;
        while (h < handle_count && handles_[h])
            ++h;
        return h == handle_count ? -1 : h;
    }
    void opened(int16_t h, std::unique_ptr<open_file> f) { handles_[h] = std::move(f); }
    open_file* file(int16_t h) { return h >= 0 && h < handle_count ? handles_[h].get() : nullptr; }
    void close(int16_t h) {
        if (h >= 0 && h < handle_count) handles_[h].reset();
    }
    void close_all() {
        for (auto& f : handles_)
            f.reset();
    }
    size_t open_count() const {
        size_t n = 0;
        for (const auto& f : handles_)
            n += f != nullptr;
        return n;
    }

    // Bytes written to standard output so far.
    size_t written() const { return written_; }
    void wrote(uint16_t n) { written_ += n; }

    far_address psp_vectors[3]; // 22h-24h as they were at program start

  private:
    static const int16_t first_handle = 5;
    static const int16_t handle_count = 20;

    quiet_console screen_{true}; // the console until one is set: a device, its output unseen
    std::unique_ptr<console_device> own_console_;
    console_device* console_ = &screen_;
    keyboard_device& keys_;
    disk& files_;
    keyboard_device* keyboard_;
    std::unique_ptr<keyboard_device> own_keyboard_;
    disk* disk_;
    std::unique_ptr<disk> own_disk_;
    std::unique_ptr<open_file> handles_[handle_count]; // DOS's table of a process's 20
    size_t written_ = 0;
};

} // namespace vpc
