// tcp-listen:[HOST:]PORT: raw bytes from a peer that connects to us, as DOSBox's nullmodem
// with transparent:1 dials out.
#include <algorithm>
#include <cerrno>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/reconnect.h"
#include "platform/host/lines/socket_peer.h"
#include "platform/host/services.h"

namespace host {

namespace {

// accept's errors that pass (accept_socket): the system has no descriptor, buffer or
// memory for the caller now (it waits in the backlog), or a caller's connection failed
// before it was taken (it is gone from the backlog).
bool no_room_now(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
bool caller_failed(int err) {
    return err == EAGAIN || err == EINTR || err == ECONNABORTED;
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
        if (listener_ != no_socket) close_socket(listener_);
    }

    bool open(vtime, std::string& why) override {
        // Without a host, this machine only: whoever connects writes to the line and to the
        // user's terminal, so listening on other addresses is asked for by name (0.0.0.0).
        listener_ = listen_on(host_.empty() ? "127.0.0.1" : host_, host_, port_, why);
        if (listener_ == no_socket) return false;
        // Nothing shows that a line listens until a peer calls: where, said once.
        net_address at;
        if (local_address(listener_, at)) report(notice::waits_for_peer(request_, peer_name(at)));
        return true;
    }

    void add_waits(std::vector<wait_item>& items) override {
        if (listener_ != no_socket && retry_at_ == vpc::never)
            items.push_back(socket_wait(listener_, wait_read));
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
        if (calling && listener_ != no_socket) accept_peer(t);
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
        if (listener_ != no_socket) accept_peer(t);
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
            uint8_t got = 0;
            if (wait_socket(peer_.socket(), wait_fin, 0, got) > 0 && got)
                peer_.ready(got, t, room());
            if (peer_.sends_nothing_more() && !peer_.takes_bytes()) peer_.let_go(t);
        }
        net_address from;
        socket_id s = accept_socket(listener_, from);
        if (s == no_socket) {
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
            close_socket(listener_);
            listener_ = no_socket;
            return;
        }
        cannot_take_said_ = false;
        waits_ = backoff();
        if (peer_.up()) {
            report(notice::turned_away(request_, peer_name(from)));
            close_socket(s);
            return;
        }
        peer_.connected(s);
        peer_options(s);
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
    socket_id listener_ = no_socket;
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
