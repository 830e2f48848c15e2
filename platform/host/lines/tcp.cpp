/*
 * Carries the card's characters to a TCP server and the server's bytes back, raw or through
 * protocol_ when there is one. peer_ holds the connected socket and again_ the one still being
 * tried, and handle() tells their events apart. After a loss start_looking() sets again_ going;
 * poll() and handle() pass its steps to reached(), which gives the new socket to peer_.
 */
#include "platform/host/lines/tcp.h"

#include <algorithm>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/telnet_com_port.h"
#include "platform/host/services.h"

namespace host {

bool tcp_line::open(vtime t, std::string& why) {
    std::vector<net_address> addresses;
    socket_id s = connect_to(host_, port_, addresses, why, request_.loop);
    if (s == no_socket) return false;
    peer_.connected(s);
    again_.set_addresses(addresses, small_buffers);
    again_.reached(t);
    connection_made(t);
    return true;
}

void tcp_line::connection_made(vtime t) {
    // The first two bytes of each new connection are looked at afresh.
    opening_.clear();
    if (protocol_) protocol_->connected(t);
}

// opening_ outlives the call, so IAC and the verb are matched even when they come in separate
// reads. A first byte of 'H' fills opening_ with two zeros, which ends the look until the next
// connection.
void tcp_line::from_peer(const uint8_t* bytes, size_t n, vtime t) {
    if (protocol_) return protocol_->received(bytes, n, t);
    static const size_t command = 2; // IAC and the verb (the option follows)
    for (size_t i = 0; i < n && opening_.size() < command && !telnet_said_; ++i) {
        opening_ += static_cast<char>(bytes[i]);
        uint8_t verb = static_cast<uint8_t>(opening_.back());
        bool telnet = opening_.size() == 1 ? verb == telnet::iac
                                           : verb >= telnet::cmd_will && verb <= telnet::cmd_dont;
        if (!telnet) {
            opening_.assign(command, '\0'); // not Telnet: nothing more to look at here
        } else if (opening_.size() == command) {
            telnet_said_ = true;
            report(notice::telnet_on_tcp(request_, host_, port_));
        }
    }
    arrived(bytes, n, t);
}

vtime tcp_line::next_input_change(vtime after) const {
    vtime due = std::min(again_.due(), protocol_ ? protocol_->timer() : vpc::never);
    // A time already past moves to after + 1: due 90 with after 100 gives 101, so time goes
    // forward.
    due = due == vpc::never ? due : std::max(due, after + 1);
    return std::min(due, peer_.next_check(after));
}

void tcp_line::poll(vtime t) {
    peer_.poll(t);
    reached(again_.poll(t), t);
    // Last, so that the protocol has been told of a connection made just above.
    if (protocol_) protocol_->timer_due(t);
}

void tcp_line::add_waits(std::vector<wait_item>& items) {
    // Before add_wait(), which looks at the outbox this may fill.
    if (protocol_) protocol_->before_wait();
    // A connect under way shows its end, good or bad, by the socket becoming writable.
    if (again_.socket() != no_socket)
        items.push_back(socket_wait(again_.socket(), wait_write));
    else
        peer_.add_wait(items, wants_bytes());
}

void tcp_line::handle(const wait_item* items, size_t n, vtime t) {
    for (size_t i = 0; i < n; ++i) {
        if (!items[i].got) continue;
        if (items[i].id == again_.socket())
            reached(again_.ready(t), t);
        else if (peer_.is(items[i]))
            peer_.ready(items[i].got, t, room());
    }
}

void tcp_line::transmitted(const vpc::wire_char& c) {
    if (protocol_) return protocol_->transmitted(c);
    if (c.in_break) return;
    peer_.hold(std::string(1, static_cast<char>(c.byte)));
}

void tcp_line::format_changed(vtime, const vpc::line_format& f) {
    if (protocol_) protocol_->format_changed(f);
}

void tcp_line::outputs_changed(vtime, bool dtr, bool rts) {
    if (protocol_) protocol_->outputs_changed(dtr, rts);
}

void tcp_line::break_changed(vtime, bool on) {
    if (protocol_) protocol_->break_changed(on);
}

bool tcp_line::start_looking(std::string& next, std::string&) {
    unreached_said_ = false;
    again_.lost(request_.loop ? request_.loop->now() : 0);
    next = "linea connects to it again";
    return true;
}

void tcp_line::reached(reconnect::step s, vtime t) {
    // Repeated failures in one outage give one notice; start_looking() allows the next.
    if (s == reconnect::failed && !unreached_said_) {
        unreached_said_ = true;
        report(notice::unreached(request_, again_.why()));
    }
    if (s != reconnect::connected) return;
    socket_id sock = again_.take();
    peer_.connected(sock);
    peer_options(sock);
    came_back(protocol_ ? protocol_->settings() : "");
    // After peer_ has its socket: what a protocol sends at once would be dropped without one.
    connection_made(t);
}

std::unique_ptr<vpc::serial_line> make_tcp(const line_request& r, std::string& error) {
    std::string host, port;
    if (!host_and_port(r, "tcp:", host, port, error)) return nullptr;
    // With no protocol maker given, protocol_ stays null and the bytes go raw.
    return std::make_unique<tcp_line>(r, host, port);
}

} // namespace host
