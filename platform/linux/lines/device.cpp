// A serial device: /dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS1, /dev/serial/by-id/...
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/linux/lines/kinds.h"
#include "platform/linux/lines/tty.h"

namespace host {

namespace {
class device_line : public tty_line {
  public:
    using tty_line::tty_line;

  protected:
    bool open(vtime, std::string& why) override {
        const std::string& path = request_.text;
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            why = reason(errno);
            return false;
        }
        // One program at a time on a line (picocom and minicom take the same lock).
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            why = reason(EBUSY);
            return false;
        }
        return set_up(why);
    }

  private:
    static std::string reason(int e) {
        std::string s = std::strerror(e);
        switch (e) {
        case EACCES:
        case EPERM:
            return s + "; the dialout group may use serial devices: sudo usermod -aG dialout " +
                   "$USER, then log in again";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return s + "; is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM* " +
                   "/dev/serial/by-id)";
        case EBUSY:
            return s + "; another program has it open";
        default:
            return s;
        }
    }
};
} // namespace

std::unique_ptr<vpc::serial_line> make_device(const line_request& r, std::string&) {
    return std::make_unique<device_line>(r);
}

} // namespace host
