#include "platform/host/session_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/host.h"

namespace host {

session_file::session_file(int fd, std::string path, std::string setting, std::string what)
    : fd_(fd), path_(std::move(path)), setting_(std::move(setting)), what_(std::move(what)) {
    buffer_.reserve(2 * block_size);
}

session_file::~session_file() {
    close();
}

// What may wait for a reader that is slow to take the file (a FIFO, a pipe): past it the
// reader is taken to have stopped, and the file stops rather than the session.
static const size_t most_waiting = 16 * session_file::block_size;
// At the end, how long the last of the file waits for a reader that takes nothing more.
static const int last_wait_ms = 250;

void session_file::stop(const std::string& why) {
    report(setting_ + ": writing " + what_ + " to " + path_ + " failed (" + why + "); " + what_ +
           " stops here");
    ok_ = false;
    buffer_.clear();
}

// Writes never block (a FIFO's reader may stop reading): what the file does not take now
// waits in the buffer for the next time.
void session_file::write_out() {
    size_t at = 0;
    while (ok_ && at < buffer_.size()) {
        ssize_t done = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno == EAGAIN) break;
        if (done <= 0) return stop(std::strerror(done < 0 ? errno : EIO));
        at += static_cast<size_t>(done);
    }
    if (!ok_) return buffer_.clear(); // a stopped file keeps nothing
    buffer_.erase(0, at);
    if (buffer_.size() > most_waiting)
        stop("its reader is " + std::to_string(buffer_.size() / 1024) + " KB behind");
}

void session_file::close() {
    if (fd_ < 0) return;
    write_out();
    while (ok_ && !buffer_.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, last_wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            stop("its reader took nothing more for " + std::to_string(last_wait_ms) + " ms");
            break;
        }
        write_out();
    }
    if (::close(fd_) != 0 && ok_) {
        report(setting_ + ": closing " + what_ + " " + path_ + " failed (" + std::strerror(errno) +
               ")");
        ok_ = false;
    }
    fd_ = -1;
}

std::unique_ptr<session_file> open_session_file(const std::string& path, const char* setting,
                                                const char* what, file_start how,
                                                std::string& error) {
    // A FIFO without a reader must not hold the start: O_NONBLOCK refuses it at once
    // (ENXIO). It stays on: a reader that stops must not hold the session either.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    flags |= how == file_start::append ? O_APPEND : O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = std::string(setting) + ": cannot write " + what + " to " + path + " (" +
                std::strerror(errno) + ")";
        return nullptr;
    }
    return std::make_unique<session_file>(fd, path, setting, what);
}

} // namespace host
