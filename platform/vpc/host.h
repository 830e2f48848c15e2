// The host behind the Linux program's virtual PC: the terminal (or whatever standard
// output is), the keyboard as standard input, and host files.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/vpc/dos_devices.h"
#include "platform/vpc/host_keys.h"
#include "platform/vpc/keys.h"

namespace vpc {

// Standard output is the host's fd; the BIOS screen is the terminal, when there is one.
class host_console : public console_device {
  public:
    explicit host_console(int fd);
    void write(const uint8_t* bytes, size_t n) override;
    bool is_device() const override { return terminal_; }
    void screen_clear() override; // only on a terminal: a redirected file gets nothing

  private:
    int fd_;
    bool terminal_;
};

// Keys from the host's fd. On a terminal its escape sequences become DOS keys; otherwise
// the bytes are the keys as they come, and at the end of the input the keyboard gives END
// (00h 4Fh) once, so that a piped run ends instead of waiting for ever.
class host_keyboard : public keyboard_device {
  public:
    host_keyboard(int fd, bool terminal);
    bool peek(vtime now, uint8_t& byte) override;
    void take() override { ready_.pop_front(); }

  private:
    void poll(vtime now);
    int fd_;
    bool terminal_;
    bool ended_ = false;
    std::deque<uint8_t> ready_;
    key_translator translator_;
};

// Files opened by host path, read-only.
class host_disk : public disk {
  public:
    std::unique_ptr<open_file> open(const std::string& path) override;
};

// Raw mode on a terminal (no echo, no line editing, no signals from Ctrl-C, output bytes
// untranslated), given back at exit and on SIGTERM, SIGINT and SIGHUP.
void host_terminal_raw(int fd);
void host_terminal_restore();

} // namespace vpc
