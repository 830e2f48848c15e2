// What stands behind DOS's standard output and its files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vpc {

// Handle 1 and the BIOS screen.
class console_device {
  public:
    virtual ~console_device() = default;
    virtual void write(const uint8_t* bytes, size_t n) = 0;
    virtual bool is_device() const = 0; // a character device, not a file
    virtual void screen_clear() {}
    // Whatever the device holds back goes out (the machine calls it before the host
    // sleeps and at the end of a run).
    virtual void flush() {}
};

// The console of a test: nothing leaves the machine (the record has every write).
class quiet_console : public console_device {
  public:
    explicit quiet_console(bool device) : device_(device) {}
    void write(const uint8_t*, size_t) override {}
    bool is_device() const override { return device_; }

  private:
    bool device_;
};

class open_file {
  public:
    virtual ~open_file() = default;
    // Bytes read, 0 at the end, -1 on an error.
    virtual int read(uint8_t* buffer, uint16_t n) = 0;
};

class disk {
  public:
    virtual ~disk() = default;
    virtual std::unique_ptr<open_file> open(const std::string& path) = 0; // nullptr: cannot
};

// Files a test gives by name (compared without regard to case, as DOS does).
class memory_disk : public disk {
  public:
    void add(const std::string& name, const std::string& bytes);
    // A read that reaches this offset fails (as a bad sector does: the whole request).
    void read_error_at(const std::string& name, size_t offset);
    void fail_open(const std::string& name);      // DOS refuses to open it
    size_t open_now() const { return open_now_; } // files open at this moment
    size_t opened() const { return opened_; }     // opens that succeeded, ever

    std::unique_ptr<open_file> open(const std::string& path) override;

  private:
    struct file {
        std::string bytes;
        size_t error_at = SIZE_MAX;
        bool refuse = false;
    };
    class reader;
    std::map<std::string, file> files_;
    size_t open_now_ = 0, opened_ = 0;
};

} // namespace vpc
