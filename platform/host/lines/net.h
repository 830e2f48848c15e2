// What the network lines share (tcp.cpp, tcp_listen.cpp, rfc2217.cpp and the reconnect):
// the forms HOST:PORT and PORT, a name's addresses, the sockets' options, and a connect that
// waits a while without blocking the run for ever. The socket calls themselves are the
// host's (platform/host/socket_ops.h).
#pragma once

#include <string>
#include <vector>

#include "platform/host/lines/host_line.h"
#include "platform/host/socket_ops.h"

namespace host {

// A port number 1-65535, in decimal.
bool valid_port(const std::string& p);
// "HOST:PORT", the host in brackets when it is an IPv6 address ("[::1]:7000").
bool split_host_port(const std::string& text, std::string& host, std::string& port);
// r.rest as HOST:PORT for the kind ("tcp:"), or false with the message that says the form.
bool host_and_port(const line_request& r, const char* kind, std::string& host, std::string& port,
                   std::string& error);

// A socket as an outbox's sink.
struct socket_sink : byte_sink {
    explicit socket_sink(socket_id s);
};

// The small buffers every socket of a line gets, before it connects.
void small_buffers(socket_id s);
// How long a connect may wait for a server that does not answer at all: the line's first,
// and each one made again after it was lost.
constexpr vpc::vtime connect_wait = vpc::sec(10);
// A connected, non-blocking socket, or no_socket with the system's reason; the addresses
// the name had go to `addresses`. With the loop, END, ALT+X or Ctrl-C typed on a terminal
// while an address does not answer gives the connect up (host::poll_with_keys).
socket_id connect_to(const std::string& host, const std::string& port,
                     std::vector<net_address>& addresses, std::string& why, wait_loop* loop);
// "127.0.0.1:4242", or "a peer".
std::string peer_name(const net_address& a);

// TCP keepalive, so that a far end gone without a word (switched off, its network gone) is
// seen within about half a minute while the line is idle: probes after 10 s of silence, 5 s
// apart, 3 unanswered. While data is in flight the kernel sends no keepalive; the line
// itself then looks for acknowledgements (socket_peer's dead_after).
void keep_alive(socket_id s);
// What every connected socket gets: no_delay and keep_alive.
void peer_options(socket_id s);
// A socket listening (for one peer at a time) on the host's first address that takes it, or
// no_socket with the reason; `named`, the host as the wiring named it, is what a failed
// lookup says.
socket_id listen_on(const std::string& host, const std::string& named, const std::string& port,
                    std::string& why);

} // namespace host
