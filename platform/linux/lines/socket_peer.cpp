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

// A reset or an error ends the connection; a FIN only the peer's sending.
void socket_peer::ready(uint8_t got, vtime t, size_t room) {
    if (got & ready_write) {
        if (!end_.out.flush(end_.fd)) return lost(write_failed(errno));
        owed_ = owed_ && end_.out.waiting();
        wrote();
    }
    if (got & (ready_hangup | ready_error)) return read_to_end(t, closed);
    if (got & ready_fin) fin_seen_ = true;
    if (!(got & ready_read) || ended_ || owed_) return;
    // One read of what there is room for.
    for (;;) {
        uint8_t buffer[host_line::read_ahead];
        size_t want = std::min(sizeof buffer, room);
        if (!want) return;
        ssize_t got = ::read(end_.fd, buffer, want);
        if (got > 0) {
            unsigned sends = sends_;
            user_.from_peer(buffer, static_cast<size_t>(got), t);
            if (sends_ != sends && end_.out.waiting()) owed_ = true;
        } else if (got == 0) {
            fin_seen_ = ended_ = true; // nothing more comes: the connection stays for the card
            std::string test = user_.no_op();
            if (!test.empty()) send(test);   // a peer that closed resets it
            if (!listening(t)) lost(closed); // nothing going out tells otherwise
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN) {
            lost(system_reason(errno));
        }
        return;
    }
}

void socket_peer::read_to_end(vtime t, const std::string& why) {
    for (;;) {
        uint8_t buffer[host_line::read_ahead];
        ssize_t got = ::read(end_.fd, buffer, sizeof buffer);
        if (got > 0) {
            user_.from_peer(buffer, static_cast<size_t>(got), t);
            if (end_.fd >= 0) continue;
            return;
        }
        if (got < 0 && errno == EINTR) continue;
        // A peer that sent its FIN and then reset what went to it has closed the connection.
        bool reason = got < 0 && errno != EAGAIN && !fin_seen_;
        return lost(reason ? system_reason(errno) : why);
    }
}

void socket_peer::let_go(vtime t) {
    if (up()) read_to_end(t, closed);
}

// While bytes wait for the peer, the check for a far end that acknowledges nothing decides.
bool socket_peer::listening(vtime t) const {
    return takes_bytes_ || t < listens_until_ || end_.out.waiting();
}

std::string socket_peer::write_failed(int err) const {
    return fin_seen_ ? closed : system_reason(err);
}

vtime socket_peer::next_check(vtime after) const {
    vtime due = check_at_;
    if (end_.fd >= 0 && ended_ && !takes_bytes_ && !end_.out.waiting())
        due = std::min(due, listens_until_);
    return due == vpc::never ? due : std::max(due, after + 1);
}

void socket_peer::send(const std::string& bytes) {
    if (end_.fd < 0) return;
    ++sends_;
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
    if (!end_.out.flush(end_.fd)) return lost(write_failed(errno));
    owed_ = owed_ && end_.out.waiting();
    wrote();
}

void socket_peer::wrote() {
    // A second on: by then a far end that is there has acknowledged what went, usually, and
    // the line needs no timer of its own any more.
    if (check_at_ == vpc::never && !blind_ && request_.loop)
        check_at_ = request_.loop->now() + vpc::sec(1);
    if (fin_seen_) sent_since_ = true;
    if (request_.loop) listens_until_ = request_.loop->now() + half_closed_wait;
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
    if (end_.fd < 0) return;
    // A FIN, and nothing going out for a while to show whether the peer still listens.
    if (ended_ && !listening(t)) return lost(closed);
    if (t < check_at_) return;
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
    // A peer that closed would have reset what went after its FIN, not acknowledged it.
    if (!v.blind && v.again == vpc::never && sent_since_) takes_bytes_ = true;
}

void socket_peer::close() {
    if (end_.fd >= 0) ::close(end_.fd);
    end_.fd = -1;
    end_.out = outbox();
    check_at_ = vpc::never;
    listens_until_ = 0;
    blind_ = fin_seen_ = ended_ = sent_since_ = takes_bytes_ = owed_ = false;
}

} // namespace host
