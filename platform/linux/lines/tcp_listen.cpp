// tcp-listen:[HOST:]PORT: raw bytes from a peer that connects to us, as DOSBox's nullmodem
// with transparent:1 dials out.
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/lines/kinds.h"
#include "platform/linux/lines/notices.h"
#include "platform/linux/lines/reconnect.h"
#include "platform/linux/lines/socket_peer.h"

namespace host {

namespace {

// accept(2)'s errors that pass: the system has no descriptor, buffer or memory for the
// caller now (it waits in the backlog), or a caller's connection failed before it was
// taken (it is gone from the backlog; Linux passes on its network error).
bool no_room_now(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
bool caller_failed(int err) {
    return err == EAGAIN || err == EINTR || err == ECONNABORTED || err == ENETDOWN ||
           err == EPROTO || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET ||
           err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH;
}

// tcp-listen:[HOST:]PORT (127.0.0.1 when no host is named). One peer at a time; until one
// connects, and after it leaves, the line is quiet and what the card sends goes nowhere, as
// on a cable with nothing at its end. A peer that comes while another is connected is
// turned away.
class listen_line : public host_line, private socket_peer::user {
  public:
    listen_line(const line_request& r, const std::string& host, const std::string& port)
        : host_line(r), peer_(request_, *this), host_(host), port_(port) {}
    ~listen_line() override {
        if (listener_ >= 0) ::close(listener_);
    }

    bool open(vtime, std::string& why) override {
        // Without a host, this machine only: whoever connects writes to the line and to the
        // user's terminal, so listening on other addresses is asked for by name (0.0.0.0).
        listener_ = listen_on(host_.empty() ? "127.0.0.1" : host_, host_, port_, why);
        if (listener_ < 0) return false;
        // Nothing shows that a line listens until a peer calls: where, said once.
        sockaddr_storage at{};
        socklen_t len = sizeof at;
        if (getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
            report(notice::waits_for_peer(request_, peer_name(at)));
        return true;
    }

    void add_waits(std::vector<wait_item>& items) override {
        if (listener_ >= 0 && retry_at_ == vpc::never)
            items.push_back(wait_on(listener_, wait_read));
        peer_.add_wait(items, wants_bytes());
    }

    // The peer first: when the old peer's hang-up and the next peer's call come in one
    // wait, the old one has gone before the new one is asked in.
    void handle(const wait_item* items, size_t n, vtime t) override {
        bool calling = false;
        for (size_t i = 0; i < n; ++i) {
            if (items[i].id == listener_)
                calling = items[i].got != 0;
            else if (items[i].got && peer_.is(items[i]))
                peer_.ready(items[i].got, t, room());
        }
        if (calling && listener_ >= 0) accept_peer(t);
    }
    void send_held() override { peer_.send_held(); }
    vtime next_input_change(vtime after) const override {
        vtime retry = retry_at_ == vpc::never ? retry_at_ : std::max(retry_at_, after + 1);
        return std::min(retry, peer_.next_check(after));
    }
    void poll(vtime t) override {
        peer_.poll(t);
        if (t < retry_at_) return;
        retry_at_ = vpc::never;
        if (listener_ >= 0) accept_peer(t);
    }

    void transmitted(const vpc::wire_char& c) override {
        if (c.in_break) return;
        peer_.hold(std::string(1, static_cast<char>(c.byte))); // nobody there: gone
    }

  private:
    void accept_peer(vtime t) {
        // A peer that reconnects at once may call before its old connection's hang-up was
        // seen: that hang-up is looked for now, before the call is turned away.
        // One that has sent its FIN and not shown that it takes bytes gives way to the
        // caller: nothing shows that it is still there.
        if (peer_.up()) {
            pollfd p{peer_.fd(), POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && p.revents) peer_.ready(ready_of(p.revents), t, room());
            if (peer_.sends_nothing_more() && !peer_.takes_bytes()) peer_.let_go(t);
        }
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (caller_failed(errno)) return;
            if (no_room_now(errno)) {
                // The caller stays in the backlog, and the listener stays readable: it is
                // not asked again until the back-off's wait is over, or a peer leaves and
                // gives its descriptor back.
                if (!cannot_take_said_)
                    report(notice::cannot_take_caller(request_, system_reason(errno)));
                cannot_take_said_ = true;
                retry_at_ = waits_.next(t);
                return;
            }
            report(notice::stops_listening(request_, system_reason(errno)));
            ::close(listener_);
            listener_ = -1;
            return;
        }
        cannot_take_said_ = false;
        waits_ = backoff();
        if (peer_.up()) {
            report(notice::turned_away(request_, peer_name(from)));
            ::close(fd);
            return;
        }
        peer_.connected(fd);
        peer_options(fd);
        caller_ = peer_name(from);
        report(notice::has_peer(request_, caller_));
    }

    void from_peer(const uint8_t* bytes, size_t n, vtime t) override { arrived(bytes, n, t); }
    // A peer that leaves is not a lost line: the line stays, and takes the next one.
    void peer_lost(const std::string& why) override {
        report(notice::lost_peer(request_, caller_, why));
        if (retry_at_ != vpc::never && request_.loop) retry_at_ = request_.loop->now();
    }

    socket_peer peer_; // the peer that called, while it is connected
    std::string host_, port_, caller_;
    int listener_ = -1;
    // A caller the system had no room for: when it is asked for again, and the waits.
    vtime retry_at_ = vpc::never;
    backoff waits_;
    bool cannot_take_said_ = false;
};

} // namespace

std::unique_ptr<vpc::serial_line> make_tcp_listen(const line_request& r, std::string& error) {
    std::string host, port = r.rest;
    if (!valid_port(port) && !split_host_port(r.rest, host, port)) {
        error = notice::not_listen_port(r);
        return nullptr;
    }
    return std::make_unique<listen_line>(r, host, port);
}

} // namespace host
