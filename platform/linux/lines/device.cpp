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
class device_line : public host_line, private tty_port::user {
  public:
    explicit device_line(const line_request& r)
        : host_line(r), port_(r, *this, inputs_, true), watch_(r.text) {}

    void transmitted(const vpc::wire_char& c) override { port_.transmitted(c); }
    void outputs_changed(vtime, bool dtr, bool rts) override { port_.outputs_changed(dtr, rts); }
    void break_changed(vtime, bool on) override { port_.break_changed(on); }
    void format_changed(vtime, const vpc::line_format& f) override { port_.format_changed(f); }
    vtime next_input_change(vtime after) const override { return port_.next_input_change(after); }
    void poll(vtime t) override { port_.poll(t); }
    void send_held() override { port_.send_held(); }

    void add_waits(std::vector<wait_item>& items) override {
        if (watch_.armed())
            items.push_back(wait_on(watch_.fd(), wait_read));
        else
            port_.add_waits(items, wants_bytes());
    }

    void handle(const wait_item* items, size_t n, vtime t) override {
        if (!watch_.armed()) return port_.handle(items, n, t, room());
        if (n && items[0].id == watch_.fd() && watch_.changed()) try_again();
    }

  protected:
    bool open(vtime, std::string& why) override { return open_device(why); }

    bool start_looking(std::string& next, std::string& why_not) override {
        if (!watch_.arm(why_not)) return false;
        next = "linea waits for it to come back";
        return true;
    }

    void look_now() override {
        // It may be there already (a hang-up of a device that stays). Not when it went away
        // again at once after it came back: then only a change at its path brings it back,
        // or linea would open and lose it for ever.
        if (!back_at_ || now() >= back_at_ + vpc::sec(1)) try_again();
    }

  private:
    void from_tty(const uint8_t* bytes, size_t n, uint8_t errors, vtime t) override {
        if (errors)
            arrived_char(bytes[0], errors, t);
        else
            arrived(bytes, n, t);
    }
    void tty_lost(const std::string& why, bool for_now) override {
        if (for_now)
            far_end_gone(why);
        else
            failed(why);
    }

    bool open_device(std::string& why) {
        const std::string& path = request_.text;
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why = notice::device_reason(errno);
            return false;
        }
        // A pty's master end (what /dev/ptmx opens) is a tty whose other end nobody knows.
        unsigned pty_number = 0;
        if (ioctl(fd, TIOCGPTN, &pty_number) == 0) {
            why = notice::pty_multiplexer();
            ::close(fd);
            return false;
        }
        // One program at a time on a line (picocom and minicom take the same lock).
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            why = notice::device_reason(EBUSY);
            ::close(fd);
            return false;
        }
        return port_.take(fd, why);
    }

    void try_again() {
        std::string why;
        if (!open_device(why)) return; // not yet: the watch goes on
        watch_.disarm();
        back_at_ = now();
        came_back(port_.settings());
    }

    vtime now() const { return request_.loop ? request_.loop->now() : 0; }

    tty_port port_;
    path_watch watch_;
    vtime back_at_ = 0;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_device(const line_request& r, std::string&) {
    return std::make_unique<device_line>(r);
}

} // namespace host
