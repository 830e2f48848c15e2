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
    static constexpr bool device = true, file = false; // what DOS takes it for
    explicit quiet_console(bool is_device) : device_(is_device) {}
    void write(const uint8_t*, size_t) override {}
    bool is_device() const override { return device_; }

  private:
    bool device_;
};

class open_file {
  public:
    virtual ~open_file() = default;
    // Bytes read, 0 at the end, -1 on an error, critical when the drive does not answer
    // (DOS then raises its critical error).
    virtual int read(uint8_t* buffer, uint16_t n) = 0;
    static const int critical = -2;
    // The request as if read (the user answered Ignore): the bytes it would have given,
    // zeroed, and the file moves on past them.
    virtual int read_past_fault(uint8_t* buffer, uint16_t n) { return read(buffer, n); }
};

class disk {
  public:
    virtual ~disk() = default;
    virtual std::unique_ptr<open_file> open(const std::string& path) = 0; // nullptr: cannot
    // True when opening path meets a drive that does not answer (DOS's critical error).
    virtual bool open_is_critical(const std::string&) { return false; }
};

// Files a test gives by name (compared without regard to case, as DOS does).
class memory_disk : public disk {
  public:
    void add(const std::string& name, const std::string& bytes);
    // A read that reaches this offset fails (as a bad sector does: the whole request), the
    // first `times` times; after that it reads (an error that clears).
    void read_error_at(const std::string& name, size_t offset, unsigned times = forever);
    // The same, as a drive that does not answer: DOS raises its critical error (int 24h).
    void critical_error_at(const std::string& name, size_t offset, unsigned times = forever);
    // The first `times` opens of the file meet a drive that does not answer.
    void critical_error_on_open(const std::string& name, unsigned times = forever);
    void fail_open(const std::string& name); // DOS refuses to open it
    static const unsigned forever = ~0u;
    size_t open_now() const { return open_now_; } // files open at this moment
    size_t opened() const { return opened_; }     // opens that succeeded, ever

    std::unique_ptr<open_file> open(const std::string& path) override;
    bool open_is_critical(const std::string& path) override;

  private:
    struct file {
        std::string bytes;
        size_t error_at = SIZE_MAX;
        unsigned errors_left = 0;
        bool critical = false; // the error at error_at is a drive that does not answer
        unsigned critical_opens_left = 0;
        bool refuse = false;
    };
    class reader;
    std::map<std::string, file> files_;
    size_t open_now_ = 0, opened_ = 0;
};

} // namespace vpc
