// pty: a new pseudo-terminal for another program to open as its serial line. Its path goes
// to standard error when the card is first touched. The master is linea's end; linea also
// holds the other end open, so that a program may come and go on it without the line
// hanging up. A pty has no modem lines and carries no errors or breaks.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/lines/kinds.h"
#include "platform/linux/lines/tty.h"

namespace host {

namespace {
class pty_line : public tty_line {
  public:
    explicit pty_line(const line_request& r) : tty_line(r) { marks_ = false; }
    ~pty_line() override {
        if (other_end_ >= 0) ::close(other_end_);
    }

  protected:
    bool open(vtime, std::string& why) override {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const char* path =
            fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0 ? ptsname(fd_) : nullptr;
        if (path) other_end_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (other_end_ < 0) {
            why = std::string("no pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        if (!set_up(why)) return false;
        report("the card at " + request_.card + " is on the pty " + path);
        return true;
    }

  private:
    int other_end_ = -1;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_pty(const line_request& r, std::string&) {
    return std::make_unique<pty_line>(r);
}

} // namespace host
