// The few socket calls of the network lines (net.cpp, reconnect.cpp, socket_peer.cpp,
// tcp_listen.cpp), so that their logic is one on every host: each host gives these with its
// own sockets (POSIX: platform/linux/posix_sockets.cpp; Windows: Winsock).
//
// Errors: a call that fails gives -1 (or no_socket) and leaves the reason in errno as a value
// of <cerrno> (EAGAIN, EINPROGRESS, EINTR, ECONNREFUSED, ECONNRESET, EADDRINUSE, ETIMEDOUT,
// EMFILE, ENOBUFS...), which is what the lines branch on. POSIX has them as they are; the
// Windows side maps WSAGetLastError() onto them (WSAEWOULDBLOCK to EAGAIN, or to EINPROGRESS
// for a connect under way; WSAECONNREFUSED to ECONNREFUSED, and so on) and keeps the
// original for system_reason's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// POSIX: a descriptor. Windows: a SOCKET (INVALID_SOCKET is no_socket).
using socket_id = intptr_t;
constexpr socket_id no_socket = -1;

// The system's text for an error of errno's kind (strerror, or the text of the Windows
// error behind it).
std::string system_reason(int err);

// One stream address of a name: what socket() and connect() or bind() take.
struct net_address {
    int family = 0, type = 0, protocol = 0;
    uint8_t addr[128] = {}; // a sockaddr_storage
    uint32_t len = 0;
};

// The stream addresses of host and port in the resolver's order (passive: to listen on), or
// none with the resolver's text for why ("Name or service not known").
bool resolve(const std::string& host, const std::string& port, bool passive,
             std::vector<net_address>& addresses, std::string& why);
// "127.0.0.1:4242" (numeric host and port), or "" when the system cannot say.
std::string numeric_name(const net_address& a);

// A new socket for the address, non-blocking and not inherited by child processes.
socket_id open_socket(const net_address& a);
void close_socket(socket_id s);
// 0 connected, or -1: EINPROGRESS while the connect goes on (wait for wait_write, then
// pending_error), any other for a connect that failed at once.
int connect_socket(socket_id s, const net_address& a);
// A connect that has finished: 0, or why it failed (SO_ERROR); errno when the system cannot
// say.
int pending_error(socket_id s);
// Address reuse (SO_REUSEADDR), bind and listen for one caller at a time: 0, or -1.
int listen_socket(socket_id s, const net_address& a);
// The address the socket is bound to; false when the system cannot say.
bool local_address(socket_id s, net_address& a);
// A caller taken from the listener, non-blocking and not inherited, with its address; or
// no_socket: EAGAIN when none waits, EINTR, EMFILE, ENFILE, ENOBUFS or ENOMEM when the system
// has no room for it now, ECONNABORTED for a caller whose connection failed before it was
// taken (whatever network error the system gives for it), anything else for a listener
// that is broken.
socket_id accept_socket(socket_id listener, net_address& from);

// What the socket takes of the bytes now: how many (more than 0), or -1 (EAGAIN: none now).
long send_socket(socket_id s, const uint8_t* bytes, size_t n);
// What the peer sent, up to n bytes: how many, 0 once its FIN has been read, or -1 (EAGAIN:
// nothing now).
long recv_socket(socket_id s, uint8_t* bytes, size_t n);
// One wait on the socket alone for what `want` asks (platform/host/wait.h's wait_read,
// wait_write, wait_fin), at most timeout_ms (0: a look): 1 with `got` filled in as a wait
// item's, 0 when nothing came, -1 when the wait failed (EINTR: a signal came).
int wait_socket(socket_id s, uint8_t want, int timeout_ms, uint8_t& got);

// Options. Each is a best effort: a socket that refuses one works without it.
void no_delay(socket_id s);                 // TCP_NODELAY: a key goes out as typed
void socket_buffers(socket_id s, int size); // SO_RCVBUF and SO_SNDBUF (before connect)
// SO_KEEPALIVE, probes after idle_s of silence, interval_s apart, given up after `count`
// unanswered (Windows: SIO_KEEPALIVE_VALS, or TCP_KEEPIDLE/TCP_KEEPINTVL/TCP_KEEPCNT).
void keep_alive(socket_id s, int idle_s, int interval_s, int count);
// The send buffer made `extra` bytes larger, so that the last bytes fit without the peer
// reading first (the system sends them after linea has gone).
void grow_send_buffer(socket_id s, size_t extra);

// What the system knows of the data sent and not yet acknowledged (POSIX: TCP_INFO and
// SIOCOUTQ; Windows: SIO_TCP_INFO).
struct ack_state {
    bool known = false;     // false: the answer says nothing of the data in flight
    uint32_t unacked = 0;   // packets sent and not acknowledged
    uint32_t since_ack = 0; // milliseconds since the last acknowledgement came
    int unsent = 0;         // bytes in the socket's queue not yet sent
};
// False when the system gives no answer at all.
bool ack_state_of(socket_id s, ack_state& a);

// The program that listens on a TCP port of this machine, "socat (pid 4242)", as far as the
// system lets this user see it; "" when it cannot be told. proc: Linux's /proc (a test's
// copy of it); other systems ignore it.
std::string port_holder(const std::string& port, const std::string& proc = "/proc");

} // namespace host
