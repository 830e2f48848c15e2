// The Windows host's files: the trace and the session log (platform/host/session_file.h),
// written with the C runtime in binary mode (a line feed stays one byte), and the disk the
// program reads its script from.
#include <winsock2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/host/services.h"
#include "platform/host/session_file.h"
#include "platform/windows/files.h"

namespace host {

session_file::session_file(int fd, std::string path, std::string setting, std::string what)
    : fd_(fd), path_(std::move(path)), setting_(std::move(setting)), what_(std::move(what)) {
    buffer_.reserve(2 * block_size);
}

session_file::~session_file() {
    close();
}

void session_file::stop(const std::string& why) {
    report(setting_ + ": writing " + what_ + " to " + path_ + " failed (" + why + "); " + what_ +
           " stops here");
    ok_ = false;
    buffer_.clear();
}

void session_file::write_out() {
    size_t at = 0;
    while (ok_ && at < buffer_.size()) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(buffer_.size() - at, 1 << 20));
        int done = ::_write(fd_, buffer_.data() + at, n);
        if (done <= 0) return stop(std::strerror(done < 0 ? errno : EIO));
        at += static_cast<size_t>(done);
    }
    buffer_.clear();
}

void session_file::close() {
    if (fd_ < 0) return;
    write_out();
    if (::_close(fd_) != 0 && ok_) {
        report(setting_ + ": closing " + what_ + " " + path_ + " failed (" + std::strerror(errno) +
               ")");
        ok_ = false;
    }
    fd_ = -1;
}

std::unique_ptr<session_file> open_session_file(const std::string& path, const char* setting,
                                                const char* what, file_start how,
                                                std::string& error) {
    int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT;
    flags |= how == file_start::append ? _O_APPEND : _O_TRUNC;
    int fd = ::_open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        error = std::string(setting) + ": cannot write " + what + " to " + path + " (" +
                std::strerror(errno) + ")";
        return nullptr;
    }
    return std::make_unique<session_file>(fd, path, setting, what);
}

} // namespace host

namespace win {

namespace {
class host_file : public vpc::open_file {
  public:
    explicit host_file(HANDLE h) : h_(h) {}
    ~host_file() override { CloseHandle(h_); }
    int read(uint8_t* buffer, uint16_t n) override {
        DWORD got = 0;
        if (!ReadFile(h_, buffer, n, &got, nullptr)) return -1;
        return static_cast<int>(got);
    }

  private:
    HANDLE h_;
};
} // namespace

// Only a file on disk opens: a folder, a pipe or a device is a file that does not exist, as
// DOS would say of it.
std::unique_ptr<vpc::open_file> disk::open(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<host_file>(h);
}

} // namespace win
