// The keyboard as DOS functions 0Bh and 07h see it: a queue of bytes, an extended key
// being 00h followed by its scan code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/vpc/time_queue.h"
#include "platform/vpc/vtime.h"

namespace vpc {

class keyboard_device {
  public:
    virtual ~keyboard_device() = default;
    // The byte DOS would give next, when one is there at `now`.
    virtual bool peek(vtime now, uint8_t& byte) = 0;
    virtual void take() = 0;
    // When the next byte becomes available, if that is known; never otherwise.
    virtual vtime next_time() const { return never; }
};

// Keys a test types: each byte available from a given time on.
class key_queue : public keyboard_device {
  public:
    void push_at(vtime t, const std::string& bytes);
    void push(const std::string& bytes) { push_at(0, bytes); } // there from the start
    size_t pending() const { return queue_.size(); }

    bool peek(vtime now, uint8_t& byte) override;
    void take() override { queue_.pop_front(); }
    vtime next_time() const override { return queue_.empty() ? never : queue_.front().first; }

  private:
    time_queue<std::pair<vtime, uint8_t>> queue_; // by time
};

inline std::string extended_key(uint8_t scan) {
    return std::string{char(0), char(scan)};
}

// Named keys, byte for byte as function 07h gives them.
inline const std::string key_end = extended_key(0x4F);
inline const std::string key_home = extended_key(0x47);
inline const std::string key_pgup = extended_key(0x49);
inline const std::string key_pgdn = extended_key(0x51);
inline const std::string key_up = extended_key(0x48);
inline const std::string key_down = extended_key(0x50);
inline const std::string key_left = extended_key(0x4B);
inline const std::string key_right = extended_key(0x4D);
inline const std::string key_insert = extended_key(0x52);
inline const std::string key_delete = extended_key(0x53);
inline const std::string key_f1 = extended_key(0x3B);
inline const std::string key_f10 = extended_key(0x44);
inline const std::string key_f11 = extended_key(0x85);
inline const std::string key_f12 = extended_key(0x86);
inline const std::string key_alt_x = extended_key(0x2D);
inline const std::string key_alt_r = extended_key(0x13);
inline const std::string key_alt_d = extended_key(0x20);
inline const std::string key_ctrl_c = "\x03";
inline const std::string key_enter = "\r";
inline const std::string key_escape = "\x1B";
inline const std::string key_backspace = "\x08";

// F1..F12, and Alt with a letter or digit (00h and the BIOS scan code); "" when none.
std::string key_f(int n);
std::string key_alt(char c);
// The scan code BIOS gives with Alt held for a letter or digit, 0 for any other.
uint8_t alt_scan_code(char c);

} // namespace vpc
