// Lines over TCP: raw bytes to a server (tcp:HOST:PORT) or from a peer that connects to us
// (tcp-listen:[HOST:]PORT), as ser2net's raw mode and DOSBox's nullmodem with transparent:1
// carry them; and a network serial server over Telnet with the COM Port Control option
// (rfc2217:HOST:PORT), which also takes the UART's rate and format, DTR, RTS and break, and
// gives back CTS, DSR, RI and DCD.
//
// Raw TCP has no modem lines: their inputs stay off. A character sent while the break bit
// holds the line spacing never reaches the far end (as on a wire); raw TCP cannot carry the
// break itself.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/lines/comeback.h"
#include "platform/linux/lines/kinds.h"
#include "platform/linux/lines/telnet_com_port.h"

namespace host {

namespace {

// What the kernel keeps for a socket's unread bytes (it doubles the figure for its own
// bookkeeping): the TCP window a fast far end sees, and all a peer that hangs up can leave
// behind, which is read at once so that its going is seen (a few seconds at 38400 baud).
constexpr int receive_buffer = 16384;
// What the server may have us hold back (FLOWCONTROL-SUSPEND) before further bytes are lost,
// as on a line whose far end does not listen.
constexpr size_t hold_limit = 65536;
// How long opening a line may wait for a server that does not answer at all.
constexpr int connect_wait_ms = 10000;
// How long data waits for the server's answer to COM-PORT-OPTION on a new connection, so
// that the port's settings reach it before the first data byte.
constexpr vtime negotiation_wait = vpc::sec(1);

bool valid_port(const std::string& p) {
    if (p.empty() || p.size() > 5) return false;
    for (char c : p)
        if (c < '0' || c > '9') return false;
    unsigned long v = std::stoul(p);
    return v >= 1 && v <= 65535;
}

// "HOST:PORT", the host in brackets when it is an IPv6 address ("[::1]:7000").
bool split_host_port(const std::string& text, std::string& host, std::string& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false; // an IPv6 address needs its brackets
    return !host.empty() && valid_port(port);
}

std::string system_reason(int err) {
    return std::strerror(err);
}

std::string resolve_reason(const std::string& host, int rc) {
    return host + ": " + (rc == EAI_SYSTEM ? system_reason(errno) : gai_strerror(rc));
}

void no_delay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // a key goes out as typed
}

void small_window(int fd) {
    int size = receive_buffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// A connected, non-blocking socket, or -1 with the system's reason; the addresses the name
// had go to `addresses`.
int connect_to(const std::string& host, const std::string& port,
               std::vector<net_address>& addresses, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc) {
        why = resolve_reason(host, rc);
        return -1;
    }
    addresses.clear();
    for (addrinfo* a = list; a; a = a->ai_next) {
        net_address n;
        n.family = a->ai_family;
        n.type = a->ai_socktype;
        n.protocol = a->ai_protocol;
        n.len = static_cast<socklen_t>(std::min<size_t>(a->ai_addrlen, sizeof n.addr));
        std::memcpy(&n.addr, a->ai_addr, n.len);
        addresses.push_back(n);
    }
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = system_reason(errno);
            continue;
        }
        small_window(fd); // before connect: the window is agreed on then
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) < 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int ready;
                do
                    ready = poll(&p, 1, connect_wait_ms);
                while (ready < 0 && errno == EINTR);
                socklen_t len = sizeof err;
                if (ready == 0)
                    err = ETIMEDOUT;
                else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                    err = errno;
            }
        }
        if (err) {
            why = system_reason(err);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        no_delay(fd);
        keep_alive(fd);
    }
    return fd;
}

std::string peer_name(const sockaddr_storage& a) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV))
        return "a peer";
    return std::string(host) + ":" + serv;
}

// A line whose far end is one connected socket (fd_, or none yet / any more).
class socket_line : public host_line {
  public:
    using host_line::host_line;
    ~socket_line() override { close_peer(); }

    // The peer's hang-up is asked for even when there is no room for its bytes: a peer that
    // leaves is seen at once, not once the UART has taken what it sent.
    void add_fds(std::vector<pollfd>& fds) override {
        if (fd_ < 0) return;
        short events = POLLRDHUP;
        if (wants_bytes()) events |= POLLIN;
        if (out_.waiting()) events |= POLLOUT;
        fds.push_back({fd_, events, 0});
    }

    void handle(const pollfd* fds, size_t n, vtime t) override {
        for (size_t i = 0; i < n; ++i)
            if (fds[i].fd == fd_ && fd_ >= 0) peer_ready(fds[i].revents, t);
    }

  protected:
    void peer_ready(short revents, vtime t) {
        if ((revents & POLLOUT) && !out_.flush(fd_)) {
            peer_lost(system_reason(errno));
            return;
        }
        bool gone = revents & (POLLRDHUP | POLLHUP | POLLERR);
        if (!gone && !(revents & POLLIN)) return;
        // One read of what there is room for; a peer that has gone sends nothing more, and
        // what it left (no more than the small window) is read to its end now.
        for (;;) {
            uint8_t buffer[read_ahead];
            size_t want = gone ? sizeof buffer : std::min(sizeof buffer, room());
            if (!want) return;
            ssize_t got = ::read(fd_, buffer, want);
            if (got > 0) {
                from_peer(buffer, static_cast<size_t>(got), t);
                if (gone && fd_ >= 0) continue;
                return;
            }
            if (got == 0)
                peer_lost("the far end closed the connection");
            else if (errno == EINTR)
                continue;
            else if (errno != EAGAIN)
                peer_lost(system_reason(errno));
            else if (gone && (revents & (POLLHUP | POLLERR)))
                peer_lost("the far end closed the connection");
            return;
        }
    }

    void send(const std::string& bytes) {
        if (fd_ >= 0 &&
            out_.send(fd_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            report(far_end_takes_nothing(request_));
    }

    virtual void from_peer(const uint8_t* bytes, size_t n, vtime t) { arrived(bytes, n, t); }
    // The connection broke or was closed: said once, and the line is quiet from now on.
    virtual void peer_lost(const std::string& why) {
        close_peer();
        failed(why);
    }

    void close_peer() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        out_ = outbox();
    }

    int fd_ = -1;
    outbox out_;
};

// tcp:HOST:PORT. A connection that the server closes, or that fails, is made again
// (reconnect in comeback.h), unless the wiring says once; meanwhile the line is quiet and
// what the card sends goes nowhere.
class tcp_line : public socket_line {
  public:
    tcp_line(const line_request& r, const std::string& host, const std::string& port)
        : socket_line(r), host_(host), port_(port) {}

    bool open(vtime t, std::string& why) override {
        std::vector<net_address> addresses;
        fd_ = connect_to(host_, port_, addresses, why);
        if (fd_ < 0) return false;
        again_.set_addresses(addresses, small_window);
        again_.reached(t);
        connected(t);
        return true;
    }

    vtime next_input_change(vtime after) const override {
        vtime due = std::min(again_.due(), timer());
        return due == vpc::never ? due : std::max(due, after + 1);
    }
    void poll(vtime t) override {
        reached(again_.poll(t), t);
        timer_due(t);
    }

    void add_fds(std::vector<pollfd>& fds) override {
        if (again_.fd() >= 0)
            fds.push_back({again_.fd(), POLLOUT, 0});
        else
            socket_line::add_fds(fds);
    }
    void handle(const pollfd* fds, size_t n, vtime t) override {
        for (size_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == again_.fd())
                reached(again_.ready(t), t);
            else if (fds[i].fd == fd_ && fd_ >= 0)
                peer_ready(fds[i].revents, t);
        }
    }

    void transmitted(const vpc::wire_char& c) override {
        if (c.in_break) return;
        send(std::string(1, static_cast<char>(c.byte)));
    }

  protected:
    // A connection is made (the first or again) at time t.
    virtual void connected(vtime) {}
    // What else the line waits for while connected, and its turn (rfc2217's negotiation).
    virtual vtime timer() const { return vpc::never; }
    virtual void timer_due(vtime) {}
    // What came_back says: the settings that go to the server again.
    virtual std::string settings() const { return ""; }

    void peer_lost(const std::string& why) override {
        close_peer();
        if (request_.once) return failed(why);
        went_away(why, "linea connects to it again");
        unreached_said_ = false;
        again_.lost(request_.loop ? request_.loop->now() : 0);
    }

    std::string host_, port_;

  private:
    void reached(reconnect::step s, vtime t) {
        if (s == reconnect::failed && !unreached_said_) {
            unreached_said_ = true;
            report(line_unreached(request_, again_.why()));
        }
        if (s != reconnect::connected) return;
        fd_ = again_.take();
        no_delay(fd_);
        keep_alive(fd_);
        came_back(settings());
        connected(t);
    }

    reconnect again_;
    bool unreached_said_ = false;
};

// tcp-listen:[HOST:]PORT (127.0.0.1 when no host is named). One peer at a time; until one
// connects, and after it leaves, the line is quiet and what the card sends goes nowhere, as
// on a cable with nothing at its end. A peer that comes while another is connected is
// turned away.
class listen_line : public socket_line {
  public:
    listen_line(const line_request& r, const std::string& host, const std::string& port)
        : socket_line(r), host_(host), port_(port) {}
    ~listen_line() override {
        if (listener_ >= 0) ::close(listener_);
    }

    bool open(vtime, std::string& why) override {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* list = nullptr;
        // Without a host, this machine only: whoever connects writes to the line and to the
        // user's terminal, so listening on other addresses is asked for by name (0.0.0.0).
        const char* host = host_.empty() ? "127.0.0.1" : host_.c_str();
        int rc = getaddrinfo(host, port_.c_str(), &hints, &list);
        if (rc) {
            why = resolve_reason(host_, rc);
            return false;
        }
        for (addrinfo* a = list; a && listener_ < 0; a = a->ai_next) {
            int fd =
                socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) {
                why = system_reason(errno);
                continue;
            }
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            small_window(fd); // each peer's socket takes it over
            if (bind(fd, a->ai_addr, a->ai_addrlen) < 0 || listen(fd, 1) < 0) {
                why = system_reason(errno);
                ::close(fd);
                continue;
            }
            listener_ = fd;
        }
        freeaddrinfo(list);
        return listener_ >= 0;
    }

    void add_fds(std::vector<pollfd>& fds) override {
        if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
        socket_line::add_fds(fds);
    }

    // The peer first: when the old peer's hang-up and the next peer's call come in one
    // wait, the old one has gone before the new one is asked in.
    void handle(const pollfd* fds, size_t n, vtime t) override {
        bool calling = false;
        for (size_t i = 0; i < n; ++i) {
            if (fds[i].fd == listener_)
                calling = fds[i].revents != 0;
            else if (fds[i].revents && fds[i].fd == fd_ && fd_ >= 0)
                peer_ready(fds[i].revents, t);
        }
        if (calling && listener_ >= 0) accept_peer(t);
    }

    void transmitted(const vpc::wire_char& c) override {
        if (c.in_break) return;
        send(std::string(1, static_cast<char>(c.byte))); // nobody there: gone
    }

  private:
    void accept_peer(vtime t) {
        // A peer that reconnects at once may call before its old connection's hang-up was
        // seen: that hang-up is looked for now, before the call is turned away.
        if (fd_ >= 0) {
            pollfd p{fd_, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && p.revents) peer_ready(p.revents, t);
        }
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
            report(where() + " stops listening (" + system_reason(errno) + ")");
            ::close(listener_);
            listener_ = -1;
            return;
        }
        if (fd_ >= 0) {
            report(where() + " turned away " + peer_name(from) + ": it has a peer already");
            ::close(fd);
            return;
        }
        fd_ = fd;
        no_delay(fd_);
        keep_alive(fd_);
        peer_ = peer_name(from);
        report(where() + " has a peer: " + peer_);
    }

    void peer_lost(const std::string& why) override {
        close_peer();
        report(where() + " lost its peer " + peer_ + ", which went away (" + why +
               "); the line is quiet until another connects");
    }

    std::string where() const {
        return "the card at " + request_.card + ", " + request_.text + ",";
    }

    std::string host_, port_, peer_;
    int listener_ = -1;
};

// rfc2217:HOST:PORT. Settings go to the server once it has agreed to COM-PORT-OPTION, and
// after that each time they change; none waits for the server's answer. The line format is
// sent with the next character or before the host sleeps, so that the several register
// writes of one change of rate or format (DLAB, DLL, DLM, LCR) go out as their end result.
class rfc2217_line : public tcp_line {
  public:
    using tcp_line::tcp_line;

    void transmitted(const vpc::wire_char& c) override {
        if (c.in_break || fd_ < 0) return;
        send_format();
        if (!suspended_ && negotiating_ == vpc::never)
            return send(telnet::com_port_client::escape(&c.byte, 1));
        if (held_.size() < hold_limit) {
            held_ += static_cast<char>(c.byte);
        } else if (!hold_lost_) {
            hold_lost_ = true;
            report("the card at " + request_.card + ": the server of " + request_.text +
                   " holds the line back; " + std::to_string(hold_limit / 1024) +
                   " KB wait for it, and what the card sends now is lost until it resumes");
        }
    }
    void format_changed(vtime, const vpc::line_format& f) override { format_ = f; }
    void outputs_changed(vtime, bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        send_control();
    }
    void break_changed(vtime, bool on) override {
        send_format();
        break_ = on;
        send_control();
    }
    void add_fds(std::vector<pollfd>& fds) override {
        send_format();
        tcp_line::add_fds(fds);
    }

  protected:
    // Each connection starts the negotiation anew: the server may be another one, or the
    // same one started again, with its port at its own defaults. Data waits for its answer
    // to COM-PORT-OPTION (a second at most), so that the settings go first.
    void connected(vtime t) override {
        client_ = telnet::com_port_client();
        sent_ = {};
        suspended_ = hold_lost_ = false;
        held_.clear();
        negotiating_ = t + negotiation_wait;
        if (!silence_said_) answer_due_ = t + telnet_wait;
        send(client_.start());
    }
    vtime timer() const override { return std::min(negotiating_, answer_due_); }
    void timer_due(vtime t) override {
        if (t >= negotiating_) negotiated();
        if (t >= answer_due_) silent(t);
    }
    // A server that has said nothing in Telnet by then is probably a raw port, which has put
    // our negotiation into the far device as data: said once, with the line that fits.
    void silent(vtime) {
        answer_due_ = vpc::never;
        if (fd_ < 0) return;
        silence_said_ = true;
        report("the card at " + request_.card + ": the server of " + request_.text +
               " has answered no Telnet negotiation in " +
               std::to_string(telnet_wait / vpc::sec(1)) +
               " s; if it is a raw TCP port, what linea sent to negotiate reached the far " +
               "device as data, and tcp:" + host_ + ":" + port_ + " is the line for it");
    }
    std::string settings() const override {
        return settings_text(format_, dtr_, rts_, break_) + ", sent to the server again";
    }

    void from_peer(const uint8_t* bytes, size_t n, vtime t) override {
        // Any Telnet command (IAC) is an answer: a Telnet server, whatever it agrees to.
        if (std::memchr(bytes, telnet::iac, n)) answer_due_ = vpc::never;
        std::string data, replies;
        events_.clear();
        client_.receive(bytes, n, data, events_, replies);
        if (!replies.empty()) send(replies);
        for (const telnet::event& e : events_) {
            uint8_t v = e.value.empty() ? 0 : static_cast<uint8_t>(e.value[0]);
            switch (e.kind) {
            case telnet::event::com_port_on:
                sent_ = {}; // everything goes, whatever went before
                send(telnet::com_port_client::set_control(telnet::control_no_flow));
                send(telnet::com_port_client::set_modemstate_mask(0xFF));
                send_format();
                send_control();
                negotiated();
                break;
            case telnet::event::com_port_off:
                negotiated();
                inputs_ = {};
                if (!refused_)
                    report("the card at " + request_.card + ": the server of " + request_.text +
                           " refuses the COM port option; bytes pass, but not the rate, the " +
                           "format, or the modem lines");
                refused_ = true;
                break;
            case telnet::event::modem_state:
                inputs_.cts = v & telnet::modem_cts;
                inputs_.dsr = v & telnet::modem_dsr;
                inputs_.ri = v & telnet::modem_ri;
                inputs_.dcd = v & telnet::modem_dcd;
                break;
            case telnet::event::suspend:
                suspended_ = true;
                break;
            case telnet::event::resume:
                suspended_ = false;
                hold_lost_ = false;
                if (negotiating_ == vpc::never) release_held();
                break;
            default:
                break; // answers to our settings, line state: nothing waits for them
            }
        }
        if (!data.empty()) arrived(reinterpret_cast<const uint8_t*>(data.data()), data.size(), t);
    }

  private:
    void negotiated() {
        negotiating_ = vpc::never;
        if (!suspended_) release_held();
    }
    // Each character a unit of its own: an outbox that fills drops characters whole, never
    // half an escaped FFh.
    void release_held() {
        for (char b : held_) {
            uint8_t byte = static_cast<uint8_t>(b);
            send(telnet::com_port_client::escape(&byte, 1));
        }
        held_.clear();
    }

    struct sent_settings {
        bool known = false; // what went to the server last, once anything did
        vpc::line_format format;
        bool control_known = false;
        bool dtr = false, rts = false, brk = false;
    };

    static uint32_t baud(const vpc::line_format& f) {
        uint32_t d = f.divisor ? f.divisor : 65536u;
        return (115200u + d / 2) / d;
    }

    void send_format() {
        if (fd_ < 0 || !client_.com_port()) return;
        std::string s;
        using c = telnet::com_port_client;
        const vpc::line_format& was = sent_.format;
        if (!sent_.known || baud(was) != baud(format_)) s += c::set_baudrate(baud(format_));
        if (!sent_.known || was.data_bits != format_.data_bits)
            s += c::set_datasize(format_.data_bits);
        if (!sent_.known || was.parity != format_.parity) s += c::set_parity(format_.parity);
        if (!sent_.known || was.stop_halves != format_.stop_halves)
            s += c::set_stopsize(format_.stop_halves);
        sent_.known = true;
        sent_.format = format_;
        if (!s.empty()) send(s);
    }

    void send_control() {
        if (fd_ < 0 || !client_.com_port()) return;
        std::string s;
        using c = telnet::com_port_client;
        bool all = !sent_.control_known;
        if (all || sent_.dtr != dtr_)
            s += c::set_control(dtr_ ? telnet::control_dtr_on : telnet::control_dtr_off);
        if (all || sent_.rts != rts_)
            s += c::set_control(rts_ ? telnet::control_rts_on : telnet::control_rts_off);
        if ((all && break_) || (!all && sent_.brk != break_))
            s += c::set_control(break_ ? telnet::control_break_on : telnet::control_break_off);
        sent_.control_known = true;
        sent_.dtr = dtr_;
        sent_.rts = rts_;
        sent_.brk = break_;
        if (!s.empty()) send(s);
    }

    telnet::com_port_client client_;
    std::vector<telnet::event> events_;
    vpc::line_format format_;
    bool dtr_ = false, rts_ = false, break_ = false;
    sent_settings sent_;
    bool suspended_ = false, refused_ = false, hold_lost_ = false;
    std::string held_;               // the card's characters while the server holds the line back
    vtime negotiating_ = vpc::never; // data waits until then for the server's answer
    static constexpr vtime telnet_wait = vpc::sec(2);
    vtime answer_due_ = vpc::never;
    bool silence_said_ = false;
};

bool host_and_port(const line_request& r, const char* kind, std::string& host, std::string& port,
                   std::string& error) {
    if (split_host_port(r.rest, host, port)) return true;
    error = "'" + r.text + "' is not " + kind + "HOST:PORT (e.g. " + kind +
            "127.0.0.1:7000, a port 1-65535; an IPv6 address in brackets)";
    return false;
}

} // namespace

std::unique_ptr<vpc::serial_line> make_tcp(const line_request& r, std::string& error) {
    std::string host, port;
    if (!host_and_port(r, "tcp:", host, port, error)) return nullptr;
    return std::make_unique<tcp_line>(r, host, port);
}

std::unique_ptr<vpc::serial_line> make_rfc2217(const line_request& r, std::string& error) {
    std::string host, port;
    if (!host_and_port(r, "rfc2217:", host, port, error)) return nullptr;
    return std::make_unique<rfc2217_line>(r, host, port);
}

std::unique_ptr<vpc::serial_line> make_tcp_listen(const line_request& r, std::string& error) {
    std::string host, port = r.rest;
    if (!valid_port(port) && !split_host_port(r.rest, host, port)) {
        error = "'" + r.text + "' is not tcp-listen:PORT or tcp-listen:HOST:PORT (e.g. " +
                "tcp-listen:7000, a port 1-65535)";
        return nullptr;
    }
    return std::make_unique<listen_line>(r, host, port);
}

} // namespace host
