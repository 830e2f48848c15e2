// pty: a new pseudo-terminal for another program to open as its serial line. Its path goes
// to standard error when the card is first touched. The master is linea's end; linea also
// holds the other end open, so that a program may come and go on it without the line
// hanging up. A pty has no modem lines and carries no errors or breaks.
//
// pty:PATH also makes PATH a symbolic link to the pty for the run, so that a peer can be
// started once with a path that stays the same from run to run; the link goes at the end.
// linea never replaces what is not a link of its kind: a PATH that is a file, a folder or a
// device is refused, and so is a link that leads somewhere that exists. A link left by a
// run that was killed (to a pty that is gone) is replaced.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/linux/host.h"
#include "platform/linux/lines/tty.h"

namespace host {

namespace {
// Where a link may be made (or replaced); false with the reason.
bool link_place_free(const std::string& link, std::string& why) {
    struct stat st;
    if (lstat(link.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        why = link + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        why = notice::link_not_ours(link);
        return false;
    }
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    if (to.compare(0, 9, "/dev/pts/") != 0 || ::stat(link.c_str(), &st) == 0) {
        why = notice::link_elsewhere(link, to);
        return false;
    }
    return true; // a link to a pty that is gone: an earlier run's
}

class pty_line : public host_line, private tty_port::user {
  public:
    pty_line(const line_request& r, const std::string& link)
        : host_line(r), port_(r, *this, inputs_, false), link_(link) {}
    ~pty_line() override {
        remove_link();
        if (other_end_ >= 0) ::close(other_end_);
    }

    void transmitted(const vpc::wire_char& c) override { port_.transmitted(c); }
    void outputs_changed(vtime, bool dtr, bool rts) override { port_.outputs_changed(dtr, rts); }
    void break_changed(vtime, bool on) override { port_.break_changed(on); }
    void format_changed(vtime, const vpc::line_format& f) override { port_.format_changed(f); }
    vtime next_input_change(vtime after) const override { return port_.next_input_change(after); }
    void poll(vtime t) override { port_.poll(t); }
    void send_held() override { port_.send_held(); }
    void add_waits(std::vector<wait_item>& items) override {
        port_.add_waits(items, wants_bytes());
    }
    void handle(const wait_item* items, size_t n, vtime t) override {
        port_.handle(items, n, t, room());
    }

  protected:
    bool open(vtime, std::string& why) override {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const char* path = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0
                               ? ptsname(master)
                               : nullptr;
        if (path) other_end_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (other_end_ < 0) {
            why = std::string("no pseudo-terminal: ") + std::strerror(errno);
            if (master >= 0) ::close(master);
            return false;
        }
        if (!port_.take(master, why)) return false;
        pts_ = path;
        if (!link_.empty() && !make_link(why)) return false;
        report(notice::on_pty(request_, pts_, link_));
        return true;
    }

  private:
    // A pty's master carries no errors, and a pty that fails never comes back.
    void from_tty(const uint8_t* bytes, size_t n, uint8_t, vtime t) override {
        arrived(bytes, n, t);
    }
    void tty_lost(const std::string& why, bool) override { failed(why); }

    // Made beside the place under a name of its own, then renamed onto it: the place is
    // never missing or half made for a peer that looks, and a stale link goes in one step.
    bool make_link(std::string& why) {
        if (!link_place_free(link_, why)) return false;
        std::string temporary = link_ + ".linea-" + std::to_string(getpid());
        ::unlink(temporary.c_str());
        if (symlink(pts_.c_str(), temporary.c_str()) != 0 ||
            rename(temporary.c_str(), link_.c_str()) != 0) {
            why = "cannot make the link " + link_ + ": " + std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        linked_ = true;
        return true;
    }

    // Only while the place is still our link: whatever replaced it meanwhile stays.
    void remove_link() {
        if (!linked_) return;
        char target[4096];
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == pts_) ::unlink(link_.c_str());
    }

    tty_port port_;
    std::string link_, pts_;
    bool linked_ = false;
    int other_end_ = -1;
};
} // namespace

std::unique_ptr<vpc::serial_line> make_pty(const line_request& r, std::string&) {
    return std::make_unique<pty_line>(r, "");
}

std::unique_ptr<vpc::serial_line> make_pty_link(const line_request& r, std::string& error) {
    if (r.rest.empty()) {
        error = notice::no_link_path(r);
        return nullptr;
    }
    if (!link_place_free(r.rest, error)) return nullptr;
    return std::make_unique<pty_line>(r, r.rest);
}

} // namespace host
