// The host's disk: the files the program opens, read-only.
#include "platform/linux/host.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {
class host_file : public vpc::open_file {
  public:
    explicit host_file(int fd) : fd_(fd) {}
    ~host_file() override { ::close(fd_); }
    int read(uint8_t* buffer, uint16_t n) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, n);
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? -1 : static_cast<int>(got);
        }
    }

  private:
    int fd_;
};
} // namespace

std::unique_ptr<vpc::open_file> disk::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<host_file>(fd);
}

} // namespace host
