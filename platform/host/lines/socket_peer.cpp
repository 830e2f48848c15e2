#include "platform/host/lines/socket_peer.h"

#include <algorithm>
#include <cerrno>

#include "platform/host/lines/notices.h"
#include "platform/host/services.h"

namespace host {

// A reset or an error ends the connection; a FIN only the peer's sending.
void socket_peer::ready(uint8_t got, vtime t, size_t room) {
    if (got & ready_write) {
        socket_sink to(sock_);
        if (!out_.flush(to)) return lost(write_failed(errno));
        owed_ = owed_ && out_.waiting();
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
        long got = recv_socket(sock_, buffer, want);
        if (got > 0) {
            unsigned sends = sends_;
            user_.from_peer(buffer, static_cast<size_t>(got), t);
            if (sends_ != sends && out_.waiting()) owed_ = true;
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
        long got = recv_socket(sock_, buffer, sizeof buffer);
        if (got > 0) {
            user_.from_peer(buffer, static_cast<size_t>(got), t);
            if (sock_ != no_socket) continue;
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
    return takes_bytes_ || t < listens_until_ || out_.waiting();
}

std::string socket_peer::write_failed(int err) const {
    return fin_seen_ ? closed : system_reason(err);
}

vtime socket_peer::next_check(vtime after) const {
    vtime due = check_at_;
    if (sock_ != no_socket && ended_ && !takes_bytes_ && !out_.waiting())
        due = std::min(due, listens_until_);
    return due == vpc::never ? due : std::max(due, after + 1);
}

void socket_peer::send(const std::string& bytes) {
    if (sock_ == no_socket) return;
    ++sends_;
    socket_sink to(sock_);
    if (out_.send(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        report(notice::takes_nothing(request_));
    wrote();
}

void socket_peer::hold(const std::string& bytes) {
    if (sock_ != no_socket &&
        out_.hold(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        report(notice::takes_nothing(request_));
}

void socket_peer::send_held() {
    if (sock_ == no_socket || !out_.waiting()) return;
    socket_sink to(sock_);
    if (!out_.flush(to)) return lost(write_failed(errno));
    owed_ = owed_ && out_.waiting();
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

socket_peer::verdict socket_peer::look(const ack_state& a, bool waiting) {
    if (!a.known) return {false, vpc::never, true};
    vtime since = vpc::ms(a.since_ack);
    if (a.unacked > 0 && since >= dead_after) return {true, vpc::never, false};
    // all acknowledged: the keepalive watches the idle line
    if (!a.unacked && !a.unsent && !waiting) return {false, vpc::never, false};
    // Again when the last acknowledgement is dead_after old, and at least 5 s on (a window
    // that stays closed is not looked at more often).
    return {false, std::max(vpc::sec(5), since < dead_after ? dead_after - since : 0), false};
}

// TCP_USER_TIMEOUT would say the same of data in flight, but the kernel also applies it to
// a window that stays closed, however well the far end answers its probes: a live peer
// that stops reading for 25 s was reset.
void socket_peer::poll(vtime t) {
    if (sock_ == no_socket) return;
    // A FIN, and nothing going out for a while to show whether the peer still listens.
    if (ended_ && !listening(t)) return lost(closed);
    if (t < check_at_) return;
    ack_state a;
    if (!ack_state_of(sock_, a)) {
        check_at_ = vpc::never;
        return;
    }
    verdict v = look(a, out_.waiting());
    if (v.dead) return lost(system_reason(ETIMEDOUT));
    blind_ = v.blind;
    check_at_ = v.again == vpc::never ? vpc::never : t + v.again;
    // A peer that closed would have reset what went after its FIN, not acknowledged it.
    if (!v.blind && v.again == vpc::never && sent_since_) takes_bytes_ = true;
}

void socket_peer::close() {
    if (sock_ != no_socket) close_socket(sock_);
    sock_ = no_socket;
    out_ = outbox();
    check_at_ = vpc::never;
    listens_until_ = 0;
    blind_ = fin_seen_ = ended_ = sent_since_ = takes_bytes_ = owed_ = false;
}

} // namespace host
