// A serial device: /dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS1, /dev/serial/by-id/...
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/linux/lines/path_watch.h"
#include "platform/linux/lines/tty.h"

namespace host {

namespace {

// A device that goes away (a USB adapter pulled out or re-enumerated) is watched for at the
// same path; when it is there again, it is opened as at the start and the card's settings
// go onto it. Meanwhile its modem inputs are off and what the card sends is lost, as with a
// cable pulled out of the connector.
class device_line : public tty_line {
  public:
    explicit device_line(const line_request& r) : tty_line(r), watch_(r.text) {}

    void add_waits(std::vector<wait_item>& items) override {
        if (watch_.armed())
            items.push_back(wait_on(watch_.fd(), wait_read));
        else
            tty_line::add_waits(items);
    }

    void handle(const wait_item* items, size_t n, vtime t) override {
        if (!watch_.armed()) return tty_line::handle(items, n, t);
        if (n && items[0].id == watch_.fd() && watch_.changed()) try_again();
    }

  protected:
    bool open(vtime, std::string& why) override { return open_device(why); }

    std::string look_for_it(std::string& cannot) override {
        if (!watch_.arm(cannot)) return "";
        return "linea waits for it to come back";
    }

    void looking() override {
        // It may be there already (a hang-up of a device that stays). Not when it went away
        // again at once after it came back: then only a change at its path brings it back,
        // or linea would open and lose it for ever.
        if (!back_at_ || now() >= back_at_ + vpc::sec(1)) try_again();
    }

  private:
    bool open_device(std::string& why) {
        const std::string& path = request_.text;
        end_.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (end_.fd < 0) {
            why = notice::device_reason(errno);
            return false;
        }
        // A pty's master end (what /dev/ptmx opens) is a tty whose other end nobody knows.
        unsigned pty_number = 0;
        if (ioctl(end_.fd, TIOCGPTN, &pty_number) == 0) {
            why = notice::pty_multiplexer();
            ::close(end_.fd);
            end_.fd = -1;
            return false;
        }
        // One program at a time on a line (picocom and minicom take the same lock).
        if (flock(end_.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            why = notice::device_reason(EBUSY);
            ::close(end_.fd);
            end_.fd = -1;
            return false;
        }
        return set_up(why);
    }

    void try_again() {
        std::string why;
        if (!open_device(why)) return; // not yet: the watch goes on
        watch_.disarm();
        back_at_ = now();
        came_back(settings());
    }

    vtime now() const { return request_.loop ? request_.loop->now() : 0; }

    path_watch watch_;
    vtime back_at_ = 0;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_device(const line_request& r, std::string&) {
    return std::make_unique<device_line>(r);
}

} // namespace host
