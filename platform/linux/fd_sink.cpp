/*
 * Fills in a byte sink's functions with POSIX calls on one descriptor, which nothing here closes.
 */
#include "platform/linux/fd_sink.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {

// Returns the bytes taken, possibly fewer than n; 0 when the descriptor is full for now; -1 when
// it failed.
static long put_fd(intptr_t id, const uint8_t* bytes, size_t n) {
    for (;;) {
        ssize_t done = ::write(static_cast<int>(id), bytes, n);
        if (done > 0) return static_cast<long>(done);
        if (done < 0 && errno == EINTR) continue;
        return done < 0 && errno == EAGAIN ? 0 : -1;
    }
}

// Only a socket has a buffer of its own to grow; any other descriptor refuses.
static void make_room_fd(intptr_t id, size_t extra) {
    int fd = static_cast<int>(id), size = 0;
    socklen_t len = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len) == 0) {
        size += static_cast<int>(extra);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

// The result of poll() is dropped: room, a timeout, a signal and an error all look alike to the
// caller.
static void wait_room_fd(intptr_t id, int ms) {
    pollfd p{static_cast<int>(id), POLLOUT, 0};
    ::poll(&p, 1, ms);
}

fd_sink::fd_sink(int fd) {
    id = fd;
    put = put_fd;
    make_room = make_room_fd;
    wait_room = wait_room_fd;
}

} // namespace host
