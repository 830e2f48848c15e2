// The network lines' socket calls on Windows (platform/host/socket_ops.h), by Winsock 2.
// Winsock's errors become errno's values, which the lines branch on; the last Winsock error
// is kept for system_reason's text.

// SIO_TCP_INFO's TCP_INFO_v0 is Windows 10 1703's (NTDDI_WIN10_RS2).
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#include <winsock2.h>
// (after winsock2.h, which they need)
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/host/socket_ops.h"
#include "platform/host/wait.h"
#include "platform/windows/comm.h"
#include "platform/windows/wait_loop.h"
#include "platform/windows/win_sockets.h"

#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

namespace win {

namespace {
struct ack_seen {
    uint64_t acked;
    uint64_t at;
};
std::map<SOCKET, ack_seen> acks_seen;
std::mutex acks_lock;

void forget_acks(SOCKET s) {
    std::lock_guard<std::mutex> lock(acks_lock);
    acks_seen.erase(s);
}
} // namespace

uint32_t since_acked(SOCKET s, uint64_t acked, bool in_flight, uint64_t now_ms) {
    std::lock_guard<std::mutex> lock(acks_lock);
    auto it = acks_seen.find(s);
    if (it == acks_seen.end() || it->second.acked != acked || !in_flight)
        it = acks_seen.insert_or_assign(s, ack_seen{acked, now_ms}).first;
    return static_cast<uint32_t>(now_ms - it->second.at);
}

} // namespace win

namespace host {

namespace {
thread_local int last_wsa = 0, last_mapped = 0;

// Winsock is started once, before the first socket call, and stays up until the process
// ends.
void started() {
    static bool done = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)done;
}

int errno_of(int wsa) {
    switch (wsa) {
    case WSAEWOULDBLOCK:
        return EAGAIN;
    case WSAEINPROGRESS:
    case WSAEALREADY:
        return EINPROGRESS;
    case WSAEINTR:
        return EINTR;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAENETRESET:
        return ENETRESET;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    case WSAEMFILE:
        return EMFILE;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
        return EHOSTUNREACH;
    case WSAEACCES:
        return EACCES;
    case WSAENOTCONN:
        return ENOTCONN;
    case WSAESHUTDOWN:
        return EPIPE;
    case WSAEAFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEINVAL:
        return EINVAL;
    case WSAENOTSOCK:
        return EBADF;
    default:
        return EIO;
    }
}

// The call failed: errno says how, as POSIX would.
int failed(int wsa = WSAGetLastError()) {
    last_wsa = wsa;
    last_mapped = errno_of(wsa);
    errno = last_mapped;
    return -1;
}

SOCKET sock(socket_id s) {
    return static_cast<SOCKET>(s);
}

const sockaddr* address_of(const net_address& a) {
    return reinterpret_cast<const sockaddr*>(a.addr);
}
} // namespace

static_assert(sizeof(net_address::addr) >= sizeof(sockaddr_storage), "room for any address");
static_assert(sizeof(socket_id) >= sizeof(SOCKET), "a SOCKET fits");

std::string system_reason(int err) {
    // The error that was last mapped onto err: Windows' own words for it.
    if (last_wsa && err == last_mapped) return win::error_text(static_cast<DWORD>(last_wsa));
    return std::strerror(err);
}

bool resolve(const std::string& host, const std::string& port, bool passive,
             std::vector<net_address>& addresses, std::string& why) {
    started();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (rc) {
        why = win::error_text(static_cast<DWORD>(rc));
        return false;
    }
    addresses.clear();
    for (addrinfo* a = list; a; a = a->ai_next) {
        net_address n;
        n.family = a->ai_family;
        n.type = a->ai_socktype;
        n.protocol = a->ai_protocol;
        n.len = static_cast<uint32_t>(std::min<size_t>(a->ai_addrlen, sizeof n.addr));
        std::memcpy(n.addr, a->ai_addr, n.len);
        addresses.push_back(n);
    }
    freeaddrinfo(list);
    return true;
}

std::string numeric_name(const net_address& a) {
    started();
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(address_of(a), static_cast<socklen_t>(a.len), host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV))
        return "";
    return std::string(host) + ":" + serv;
}

socket_id open_socket(const net_address& a) {
    started();
    SOCKET s = WSASocketW(a.family, a.type, a.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return failed(), no_socket;
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        failed();
        closesocket(s);
        return no_socket;
    }
    return static_cast<socket_id>(s);
}

void close_socket(socket_id s) {
    win::forget_acks(sock(s));
    closesocket(sock(s));
}

int connect_socket(socket_id s, const net_address& a) {
    if (connect(sock(s), address_of(a), static_cast<int>(a.len)) == 0) return 0;
    int wsa = WSAGetLastError();
    failed(wsa);
    if (wsa == WSAEWOULDBLOCK) errno = EINPROGRESS; // a connect under way
    return -1;
}

int pending_error(socket_id s) {
    int err = 0;
    int len = sizeof err;
    if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return failed(), errno;
    if (!err) return 0;
    failed(err);
    return errno;
}

int listen_socket(socket_id s, const net_address& a) {
    // Windows' SO_REUSEADDR would let another program take a port that linea listens on;
    // exclusive use is what Linux's port reuse gives.
    BOOL on = TRUE;
    setsockopt(sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&on), sizeof on);
    if (bind(sock(s), address_of(a), static_cast<int>(a.len)) != 0 || listen(sock(s), 1) != 0)
        return failed();
    return 0;
}

bool local_address(socket_id s, net_address& a) {
    sockaddr_storage at{};
    int len = sizeof at;
    if (getsockname(sock(s), reinterpret_cast<sockaddr*>(&at), &len) != 0) return false;
    a.family = at.ss_family;
    a.len = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(len), sizeof a.addr));
    std::memcpy(a.addr, &at, sizeof at);
    return true;
}

socket_id accept_socket(socket_id listener, net_address& from) {
    sockaddr_storage at{};
    int len = sizeof at;
    SOCKET s = accept(sock(listener), reinterpret_cast<sockaddr*>(&at), &len);
    if (s == INVALID_SOCKET) {
        int wsa = WSAGetLastError();
        failed(wsa);
        switch (wsa) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        case WSAEMFILE:
        case WSAENOBUFS:
            break;
        case WSAECONNRESET: // a caller gone before it was taken
        case WSAENETDOWN:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
            errno = ECONNABORTED;
            break;
        default:
            break;
        }
        return no_socket;
    }
    // It has the listener's event selection: the wait sets its own for it.
    WSAEventSelect(s, nullptr, 0);
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    from.family = at.ss_family;
    from.len = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(len), sizeof from.addr));
    std::memcpy(from.addr, &at, sizeof at);
    return static_cast<socket_id>(s);
}

long send_socket(socket_id s, const uint8_t* bytes, size_t n) {
    int chunk = static_cast<int>(std::min<size_t>(n, 1 << 20));
    int done = send(sock(s), reinterpret_cast<const char*>(bytes), chunk, 0);
    if (done == SOCKET_ERROR) return failed();
    return done;
}

long recv_socket(socket_id s, uint8_t* bytes, size_t n) {
    int chunk = static_cast<int>(std::min<size_t>(n, 1 << 20));
    int done = recv(sock(s), reinterpret_cast<char*>(bytes), chunk, 0);
    if (done == SOCKET_ERROR) return failed();
    return done;
}

int wait_socket(socket_id s, uint8_t want, int timeout_ms, uint8_t& got) {
    WSAPOLLFD p{};
    p.fd = sock(s);
    if (want & wait_read) p.events |= POLLRDNORM;
    if (want & wait_write) p.events |= POLLWRNORM;
    int ready = WSAPoll(&p, 1, timeout_ms);
    if (ready < 0) return failed();
    got = 0;
    if (ready == 0) return 0;
    // WSAPoll read as the wait reads it: a FIN's POLLHUP is told only to what asks for it or
    // for bytes. There is no FD_CLOSE here to tell a reset by; WSAPoll's POLLERR tells what
    // it does of one.
    got = win::wait_loop::socket_ready(p.revents, want, false);
    return got ? 1 : 0;
}

void no_delay(socket_id s) {
    BOOL on = TRUE;
    setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof on);
}

void socket_buffers(socket_id s, int size) {
    setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), sizeof size);
    setsockopt(sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), sizeof size);
}

void keep_alive(socket_id s, int idle_s, int interval_s, int count) {
    BOOL on = TRUE;
    setsockopt(sock(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), sizeof on);
    // Windows 10 1709 and later take the three as Linux does; an older one only the idle
    // time and the interval (its count is 10).
    bool each = setsockopt(sock(s), IPPROTO_TCP, TCP_KEEPIDLE, reinterpret_cast<char*>(&idle_s),
                           sizeof idle_s) == 0 &&
                setsockopt(sock(s), IPPROTO_TCP, TCP_KEEPINTVL,
                           reinterpret_cast<char*>(&interval_s), sizeof interval_s) == 0 &&
                setsockopt(sock(s), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<char*>(&count),
                           sizeof count) == 0;
    if (each) return;
    tcp_keepalive k{1, static_cast<u_long>(idle_s) * 1000, static_cast<u_long>(interval_s) * 1000};
    DWORD out = 0;
    WSAIoctl(sock(s), SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &out, nullptr, nullptr);
}

void grow_send_buffer(socket_id s, size_t extra) {
    int size = 0;
    int len = sizeof size;
    if (getsockopt(sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &len) == 0) {
        size += static_cast<int>(extra);
        setsockopt(sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), sizeof size);
    }
}

// SIO_TCP_INFO (Windows 10 1703 and later) tells the bytes in flight and how many went out;
// not when the last acknowledgement came. since_acked keeps that: the time the count of
// bytes acknowledged (sent less in flight) last grew, a socket at a time.
bool ack_state_of(socket_id s, ack_state& a) {
    DWORD version = 0, out = 0;
    TCP_INFO_v0 info{};
    if (WSAIoctl(sock(s), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &out, nullptr,
                 nullptr) != 0)
        return false;
    ULONG64 acked = info.BytesOut - std::min<ULONG64>(info.BytesOut, info.BytesInFlight);
    uint32_t since = win::since_acked(sock(s), acked, info.BytesInFlight != 0, GetTickCount64());
    a = ack_state{};
    a.known = true;
    a.unacked = info.BytesInFlight ? 1 : 0; // bytes, not packets: whether any are in flight
    a.since_ack = since;
    a.unsent = 0; // Windows does not say
    return true;
}

// Windows would tell a listening port's process (GetExtendedTcpTable) only through the IP
// helper library; the message names the port without it.
std::string port_holder(const std::string&, const std::string&) {
    return "";
}

} // namespace host
