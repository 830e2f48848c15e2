/*
 * Keeps a disk's files in memory and plays back the read and open faults set on them. Names are
 * upper-cased before each lookup, so the case of a-z does not matter. Open readers of one file
 * share its bytes and remaining fault count but keep their own positions, and must not outlive the
 * disk.
 */
#include "platform/vpc/dos_devices.h"

#include <algorithm>
#include <cstring>

namespace vpc {

static std::string dos_name(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

class memory_disk::reader : public open_file {
  public:
    reader(memory_disk& d, file& f) : disk_(d), file_(f) {
        ++disk_.open_now_;
        ++disk_.opened_;
    }
    ~reader() override { --disk_.open_now_; }
    int read(uint8_t* buffer, uint16_t n) override {
        size_t count = request(n);
        // With error_at 600 in a 2000-byte file, 512-byte reads succeed at 0 and fail at 512. The
        // position stays put, so a retry meets the fault again until errors_left reaches 0.
        if (count && file_.errors_left && file_.error_at >= pos_ && file_.error_at < pos_ + count) {
            if (file_.errors_left != forever) --file_.errors_left;
            return file_.critical ? critical : -1;
        }
        std::memcpy(buffer, file_.bytes.data() + pos_, count);
        pos_ += count;
        return static_cast<int>(count);
    }
    // Zeros stand in for the data, and the position moves on as after a good read.
    int read_past_fault(uint8_t* buffer, uint16_t n) override {
        size_t count = request(n);
        std::memset(buffer, 0, count);
        pos_ += count;
        return static_cast<int>(count);
    }

  private:
    size_t request(uint16_t n) const {
        size_t left = file_.bytes.size() - std::min(pos_, file_.bytes.size());
        return std::min<size_t>(n, left);
    }
    memory_disk& disk_;
    file& file_;
    size_t pos_ = 0;
};

void memory_disk::add(const std::string& name, const std::string& bytes) {
    files_[dos_name(name)].bytes = bytes;
}

void memory_disk::read_error_at(const std::string& name, size_t offset, unsigned times) {
    file& f = files_[dos_name(name)];
    f.error_at = offset;
    f.errors_left = times;
    f.critical = false;
}

void memory_disk::critical_error_at(const std::string& name, size_t offset, unsigned times) {
    read_error_at(name, offset, times);
    // Set last, because read_error_at clears the flag.
    files_[dos_name(name)].critical = true;
}

void memory_disk::critical_error_on_open(const std::string& name, unsigned times) {
    files_[dos_name(name)].critical_opens_left = times;
}

// Each true answer uses up one fault: with times 2, dos_open's retries see true, true, then false.
bool memory_disk::open_is_critical(const std::string& path) {
    auto f = files_.find(dos_name(path));
    if (f == files_.end() || !f->second.critical_opens_left) return false;
    if (f->second.critical_opens_left != forever) --f->second.critical_opens_left;
    return true;
}

void memory_disk::fail_open(const std::string& name) {
    files_[dos_name(name)].refuse = true;
}

std::unique_ptr<open_file> memory_disk::open(const std::string& path) {
    auto f = files_.find(dos_name(path));
    if (f == files_.end() || f->second.refuse) return nullptr;
    return std::make_unique<reader>(*this, f->second);
}

} // namespace vpc
