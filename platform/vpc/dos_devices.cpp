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
    reader(memory_disk& d, const file& f) : disk_(d), file_(f) {
        ++disk_.open_now_;
        ++disk_.opened_;
    }
    ~reader() override { --disk_.open_now_; }
    int read(uint8_t* buffer, uint16_t n) override {
        size_t left = file_.bytes.size() - std::min(pos_, file_.bytes.size());
        size_t count = std::min<size_t>(n, left);
        if (count && file_.error_at >= pos_ && file_.error_at < pos_ + count) return -1;
        std::memcpy(buffer, file_.bytes.data() + pos_, count);
        pos_ += count;
        return static_cast<int>(count);
    }

  private:
    memory_disk& disk_;
    const file& file_;
    size_t pos_ = 0;
};

void memory_disk::add(const std::string& name, const std::string& bytes) {
    files_[dos_name(name)].bytes = bytes;
}

void memory_disk::read_error_at(const std::string& name, size_t offset) {
    files_[dos_name(name)].error_at = offset;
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
