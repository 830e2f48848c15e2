// What the network lines share (tcp.cpp, tcp_listen.cpp, rfc2217.cpp and the reconnect):
// the forms HOST:PORT and PORT, a name's addresses, the sockets' options, and a connect that
// waits a while without blocking the run for ever.
#pragma once

#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/linux/lines/line.h"

namespace host {

// One address a server's name had when the line was first opened.
struct net_address {
    int family = 0, type = 0, protocol = 0;
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// A port number 1-65535, in decimal.
bool valid_port(const std::string& p);
// "HOST:PORT", the host in brackets when it is an IPv6 address ("[::1]:7000").
bool split_host_port(const std::string& text, std::string& host, std::string& port);
// r.rest as HOST:PORT for the kind ("tcp:"), or false with the message that says the form.
bool host_and_port(const line_request& r, const char* kind, std::string& host, std::string& port,
                   std::string& error);

std::string system_reason(int err);
// Why the host's name did not resolve (getaddrinfo's rc).
std::string resolve_reason(const std::string& host, int rc);
void no_delay(int fd);
void small_buffers(int fd);
// How long a connect may wait for a server that does not answer at all: the line's first,
// and each one made again after it was lost.
constexpr vpc::vtime connect_wait = vpc::sec(10);
// A connected, non-blocking socket, or -1 with the system's reason; the addresses the name
// had go to `addresses`. With the loop, END, ALT+X or Ctrl-C typed on a terminal while an
// address does not answer gives the connect up (host::poll_with_keys).
int connect_to(const std::string& host, const std::string& port,
               std::vector<net_address>& addresses, std::string& why, poll_loop* loop);
// "127.0.0.1:4242", or "a peer".
std::string peer_name(const sockaddr_storage& a);

// TCP keepalive, so that a far end gone without a word (switched off, its network gone) is
// seen within about half a minute while the line is idle: probes after 10 s of silence, 5 s
// apart, 3 unanswered. While data is in flight the kernel sends no keepalive; the line
// itself then looks for acknowledgements (socket_peer's dead_after).
void keep_alive(int fd);
// What every connected socket gets: no_delay and keep_alive.
void peer_options(int fd);
// The program that listens on a TCP port of this machine, "socat (pid 4242)", as far as
// /proc lets this user see it; "" when it cannot be told. proc is /proc on a real system.
std::string port_holder(const std::string& port, const std::string& proc = "/proc");
// A socket listening (for one peer at a time) on the host's first address that takes it, or
// -1 with the reason; `named`, the host as the wiring named it, is what a failed lookup says.
int listen_on(const std::string& host, const std::string& named, const std::string& port,
              std::string& why);

} // namespace host
