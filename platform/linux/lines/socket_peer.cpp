#include "platform/linux/lines/socket_peer.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/lines/notices.h"

namespace host {

void socket_peer::ready(short revents, vtime t, size_t room) {
    if (revents & POLLOUT) {
        if (!end_.out.flush(end_.fd)) {
            lost(system_reason(errno));
            return;
        }
        wrote();
    }
    bool gone = revents & (POLLRDHUP | POLLHUP | POLLERR);
    if (!gone && !(revents & POLLIN)) return;
    // One read of what there is room for; a peer that has gone sends nothing more, and
    // what it left (no more than the small window) is read to its end now.
    for (;;) {
        uint8_t buffer[host_line::read_ahead];
        size_t want = gone ? sizeof buffer : std::min(sizeof buffer, room);
        if (!want) return;
        ssize_t got = ::read(end_.fd, buffer, want);
        if (got > 0) {
            user_.from_peer(buffer, static_cast<size_t>(got), t);
            if (gone && end_.fd >= 0) continue;
            return;
        }
        if (got == 0)
            lost("the far end closed the connection");
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN)
            lost(system_reason(errno));
        else if (gone && (revents & (POLLHUP | POLLERR)))
            lost("the far end closed the connection");
        return;
    }
}

void socket_peer::send(const std::string& bytes) {
    if (end_.fd < 0) return;
    if (end_.out.send(end_.fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        report(notice::takes_nothing(request_));
    wrote();
}

void socket_peer::hold(const std::string& bytes) {
    if (end_.fd >= 0 && end_.out.hold(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        report(notice::takes_nothing(request_));
}

void socket_peer::send_held() {
    if (end_.fd < 0 || !end_.out.waiting()) return;
    if (!end_.out.flush(end_.fd)) return lost(system_reason(errno));
    wrote();
}

void socket_peer::wrote() {
    // A second on: by then a far end that is there has acknowledged what went, usually, and
    // the line needs no timer of its own any more.
    if (check_at_ == vpc::never && !blind_ && request_.loop)
        check_at_ = request_.loop->now() + vpc::sec(1);
}

socket_peer::verdict socket_peer::look(const tcp_info& info, socklen_t len, int unsent,
                                       bool waiting) {
    auto holds = [len](size_t offset, size_t size) {
        return static_cast<size_t>(len) >= offset + size;
    };
    if (!holds(offsetof(tcp_info, tcpi_unacked), sizeof info.tcpi_unacked) ||
        !holds(offsetof(tcp_info, tcpi_last_ack_recv), sizeof info.tcpi_last_ack_recv))
        return {false, vpc::never, true};
    vtime since = vpc::ms(info.tcpi_last_ack_recv);
    if (info.tcpi_unacked > 0 && since >= dead_after) return {true, vpc::never, false};
    // all acknowledged: the keepalive watches the idle line
    if (!info.tcpi_unacked && !unsent && !waiting) return {false, vpc::never, false};
    // Again when the last acknowledgement is dead_after old, and at least 5 s on (a window
    // that stays closed is not looked at more often).
    return {false, std::max(vpc::sec(5), since < dead_after ? dead_after - since : 0), false};
}

// TCP_USER_TIMEOUT would say the same of data in flight, but the kernel also applies it to
// a window that stays closed, however well the far end answers its probes: a live peer
// that stops reading for 25 s was reset.
void socket_peer::poll(vtime t) {
    if (t < check_at_ || end_.fd < 0) return;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(end_.fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
        check_at_ = vpc::never;
        return;
    }
    int unsent = 0;
    ioctl(end_.fd, SIOCOUTQ, &unsent);
    verdict v = look(info, len, unsent, end_.out.waiting());
    if (v.dead) return lost(system_reason(ETIMEDOUT));
    blind_ = v.blind;
    check_at_ = v.again == vpc::never ? vpc::never : t + v.again;
}

void socket_peer::close() {
    if (end_.fd >= 0) ::close(end_.fd);
    end_.fd = -1;
    end_.out = outbox();
    check_at_ = vpc::never;
    blind_ = false;
}

} // namespace host
