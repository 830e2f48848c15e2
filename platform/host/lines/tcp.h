// tcp:HOST:PORT: raw bytes to a server, as ser2net's raw mode and DOSBox's nullmodem with
// transparent:1 carry them; with a protocol (rfc2217.cpp) for a server that speaks more.
#pragma once

#include <memory>

#include "platform/host/lines/reconnect.h"
#include "platform/host/lines/socket_peer.h"

namespace host {

class tcp_line;

// What a tcp line speaks to its server over the raw bytes: rfc2217's Telnet with the COM
// Port Control option (rfc2217.cpp). The line gives it the card's side and the server's
// bytes; it answers through the line (tcp_line's part "for its protocol").
class tcp_protocol {
  public:
    virtual ~tcp_protocol() = default;
    // A connection is made (the first or again) at time t.
    virtual void connected(vtime t) = 0;
    // What else the line waits for while connected, and its turn (rfc2217's negotiation).
    virtual vtime timer() const = 0;
    virtual void timer_due(vtime t) = 0;
    // What came_back says: the settings that go to the server again.
    virtual std::string settings() const = 0;
    // A unit that reaches no far device (Telnet's NOP), or "" for none.
    virtual std::string no_op() const { return ""; }
    // The server's bytes; the card's data among them goes to tcp_line::to_card.
    virtual void received(const uint8_t* bytes, size_t n, vtime t) = 0;
    // The card's side, as vpc::serial_line gives it.
    virtual void transmitted(const vpc::wire_char& c) = 0;
    virtual void format_changed(const vpc::line_format& f) = 0;
    virtual void outputs_changed(bool dtr, bool rts) = 0;
    virtual void break_changed(bool on) = 0;
    // Before the host waits: what is still to go (rfc2217's line format).
    virtual void before_wait() = 0;
};

// A connection that the server closes, or that fails, is made again (reconnect in
// reconnect.h), unless the wiring says once; meanwhile the line is quiet and what the card
// sends goes nowhere. Without a protocol the bytes go raw both ways.
class tcp_line : public host_line, private socket_peer::user {
  public:
    // make_protocol: the protocol, made for this line (or null for raw bytes).
    using protocol_maker = std::unique_ptr<tcp_protocol> (*)(tcp_line& line);
    tcp_line(const line_request& r, const std::string& host, const std::string& port,
             protocol_maker make_protocol = nullptr)
        : host_line(r), peer_(request_, *this), host_(host), port_(port),
          protocol_(make_protocol ? make_protocol(*this) : nullptr) {}

    bool open(vtime t, std::string& why) override;
    vtime next_input_change(vtime after) const override;
    void poll(vtime t) override;
    void add_waits(std::vector<wait_item>& items) override;
    void handle(const wait_item* items, size_t n, vtime t) override;
    void send_held() override { peer_.send_held(); }
    void transmitted(const vpc::wire_char& c) override;
    void format_changed(vtime, const vpc::line_format& f) override;
    void outputs_changed(vtime, bool dtr, bool rts) override;
    void break_changed(vtime, bool on) override;

    // For its protocol: the connection, its bytes each way, the modem inputs, the names.
    bool up() const { return peer_.up(); }
    void to_server(const std::string& unit) { peer_.send(unit); }
    void to_server_later(const std::string& unit) { peer_.hold(unit); }
    void to_card(const uint8_t* bytes, size_t n, vtime t) { arrived(bytes, n, t); }
    void set_inputs(const vpc::modem_inputs& in) { inputs_ = in; }
    const line_request& request() const { return request_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }

  protected:
    bool start_looking(std::string& next, std::string& why_not) override;

    socket_peer peer_; // the connection to the server
    std::string host_, port_;

  private:
    // A server whose first bytes are Telnet negotiation (IAC WILL, WONT, DO or DONT) speaks
    // Telnet, whose bytes the program would show as data: said once, with the line for it.
    void from_peer(const uint8_t* bytes, size_t n, vtime t) override;
    // A connection that broke or was closed: the server is gone (far_end_gone).
    void peer_lost(const std::string& why) override { far_end_gone(why); }
    std::string no_op() const override { return protocol_ ? protocol_->no_op() : ""; }
    std::unique_ptr<tcp_protocol> protocol_;
    void reached(reconnect::step s, vtime t);
    void connection_made(vtime t);

    reconnect again_;
    bool unreached_said_ = false;
    std::string opening_; // a connection's first two bytes, while they come
    bool telnet_said_ = false;
};

} // namespace host
