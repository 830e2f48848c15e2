// The network lines' socket calls on POSIX (platform/host/socket_ops.h).
#include "platform/linux/posix_sockets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/poll_loop.h"

namespace host {

// Each socket_id handed out here comes from socket() or accept4(), so it is a plain descriptor and
// narrowing it back to int loses nothing.
static int fd_of(socket_id s) {
    return static_cast<int>(s);
}

static const sockaddr* address_of(const net_address& a) {
    return reinterpret_cast<const sockaddr*>(a.addr);
}

// local_address and accept_socket copy a whole sockaddr_storage into addr whatever the real
// length, so a smaller array would be overrun.
static_assert(sizeof(net_address::addr) >= sizeof(sockaddr_storage), "room for any address");

std::string system_reason(int err) {
    return std::strerror(err);
}

// Fills addresses in getaddrinfo's order and leaves why alone on success; on failure only why is
// written and the caller's old list stays.
bool resolve(const std::string& host, const std::string& port, bool passive,
             std::vector<net_address>& addresses, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc) {
        // EAI_SYSTEM only says that the reason is in errno, so errno is read before any other call
        // can change it.
        why = rc == EAI_SYSTEM ? system_reason(errno) : gai_strerror(rc);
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

// The numeric flags keep getnameinfo from asking a name server, which could block. An address that
// cannot be formatted gives an empty string.
std::string numeric_name(const net_address& a) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(address_of(a), sizeof(sockaddr_storage), host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV))
        return "";
    return std::string(host) + ":" + serv;
}

// Both flags go in with the call itself, so the descriptor never exists in a blocking state or in
// one a started program would inherit.
socket_id open_socket(const net_address& a) {
    return socket(a.family, a.type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
}

void close_socket(socket_id s) {
    ::close(fd_of(s));
}

// On a non-blocking socket, -1 with EINPROGRESS means the connection is under way: once the socket
// is writable, pending_error tells how it ended.
int connect_socket(socket_id s, const net_address& a) {
    return connect(fd_of(s), address_of(a), a.len);
}

int pending_error(socket_id s) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call gives 0. When the query itself fails its
    // errno is returned, so failure never looks like 0.
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

int listen_socket(socket_id s, const net_address& a) {
    int on = 1;
    // Has to come before bind: it lets the port be taken again while old connections on it are
    // still in TIME_WAIT.
    setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // On failure the socket stays open for the caller to close, with errno from whichever call
    // failed.
    if (bind(fd_of(s), address_of(a), a.len) < 0 || listen(fd_of(s), 1) < 0) return -1;
    return 0;
}

// Sets family, length and address bytes but not type and protocol. For a socket bound to port 0 it
// gives the port the kernel chose.
bool local_address(socket_id s, net_address& a) {
    sockaddr_storage at{};
    socklen_t len = sizeof at;
    if (getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&at), &len) != 0) return false;
    a.family = at.ss_family;
    a.len = static_cast<uint32_t>(std::min<size_t>(len, sizeof a.addr));
    std::memcpy(a.addr, &at, sizeof at);
    return true;
}

socket_id accept_socket(socket_id listener, net_address& from) {
    sockaddr_storage at{};
    socklen_t len = sizeof at;
    // Linux does not pass the listener's O_NONBLOCK on to the accepted socket, so it is asked for
    // here.
    int fd = accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&at), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Linux passes on the network error of a caller whose connection failed before it
        // was taken.
        switch (errno) {
        case ENETDOWN:
        case EPROTO:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            // One errno for all of these lets a caller tell a lost connection from trouble with
            // the listener; other errors, such as EAGAIN or EMFILE, keep their own value.
            errno = ECONNABORTED;
            break;
        default:
            break;
        }
        return no_socket;
    }
    from.family = at.ss_family;
    from.len = static_cast<uint32_t>(std::min<size_t>(len, sizeof from.addr));
    std::memcpy(from.addr, &at, sizeof at);
    return fd;
}

// A socket is read and written as any descriptor is.
long send_socket(socket_id s, const uint8_t* bytes, size_t n) {
    // May take fewer than n bytes; with a full send buffer it gives -1 and EAGAIN.
    return static_cast<long>(::write(fd_of(s), bytes, n));
}

long recv_socket(socket_id s, uint8_t* bytes, size_t n) {
    // For n above 0, a result of 0 means the peer has closed its sending side; -1 with EAGAIN
    // means nothing has arrived yet.
    return static_cast<long>(::read(fd_of(s), bytes, n));
}

int wait_socket(socket_id s, uint8_t want, int timeout_ms, uint8_t& got) {
    wait_item w;
    w.id = s;
    w.want = want;
    pollfd p = poll_entry(w);
    int ready = ::poll(&p, 1, timeout_ms);
    // After a timeout (0) or an error (-1) got is cleared, so no earlier readiness remains in it.
    got = ready > 0 ? ready_of(p.revents) : 0;
    return ready;
}

// Turns off Nagle's algorithm, which would hold small writes back until earlier data is
// acknowledged.
void no_delay(socket_id s) {
    int on = 1;
    setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void socket_buffers(socket_id s, int size) {
    setsockopt(fd_of(s), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd_of(s), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// A silent peer is given up after about idle_s + interval_s * count seconds: 60, 10 and 5 make
// 110.
void keep_alive(socket_id s, int idle_s, int interval_s, int count) {
    int on = 1;
    setsockopt(fd_of(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd_of(s), IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    setsockopt(fd_of(s), IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    setsockopt(fd_of(s), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void grow_send_buffer(socket_id s, size_t extra) {
    int size = 0;
    socklen_t len = sizeof size;
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_SNDBUF, &size, &len) == 0) {
        size += static_cast<int>(extra);
        setsockopt(fd_of(s), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

ack_state ack_state_from(const tcp_info& info, socklen_t len, int unsent) {
    // A field counts only if its last byte lies within len; with len 4 both fields lie beyond the
    // answer and known is false.
    auto holds = [len](size_t offset, size_t size) {
        return static_cast<size_t>(len) >= offset + size;
    };
    ack_state a;
    a.known = holds(offsetof(tcp_info, tcpi_unacked), sizeof info.tcpi_unacked) &&
              holds(offsetof(tcp_info, tcpi_last_ack_recv), sizeof info.tcpi_last_ack_recv);
    if (a.known) {
        a.unacked = info.tcpi_unacked;
        a.since_ack = info.tcpi_last_ack_recv;
    }
    a.unsent = unsent;
    return a;
}

bool ack_state_of(socket_id s, ack_state& a) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd_of(s), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    int unsent = 0;
    // SIOCOUTQ counts the bytes the peer has not acknowledged, those already sent included. If the
    // call fails, unsent stays 0.
    ioctl(fd_of(s), SIOCOUTQ, &unsent);
    a = ack_state_from(info, len, unsent);
    return true;
}

// The inodes of the TCP sockets (IPv4 and IPv6) that listen on the port, as the kernel
// lists them: "sl local_address rem_address st ... inode", the port in hex after the colon,
// st 0A for LISTEN.
static std::vector<std::string> listening_sockets(unsigned long port, const std::string& proc) {
    std::vector<std::string> inodes;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        // A table that cannot be opened, as without IPv6, yields no lines and adds nothing.
        std::ifstream f(proc + table);
        std::string line;
        std::getline(f, line); // the heading
        while (std::getline(f, line)) {
            std::istringstream w(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(w >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                  timeout >> inode))
                continue;
            size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            // The port is the hex after the last colon: ":1F90" reads as 8080.
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// Finds the port's listening inodes first, then searches the processes' descriptors for a link to
// one of them. The first holder with a readable name wins; an empty string means none was found.
std::string port_holder(const std::string& port, const std::string& proc) {
    std::vector<std::string> inodes =
        listening_sockets(std::strtoul(port.c_str(), nullptr, 10), proc);
    if (inodes.empty()) return "";
    std::vector<std::string> links;
    for (const auto& inode : inodes)
        links.push_back("socket:[" + inode + "]");
    // Each process's descriptors: only one's own (or, as root, every one's) can be read.
    DIR* processes = opendir(proc.c_str());
    if (!processes) return "";
    std::string found;
    while (dirent* p = readdir(processes)) {
        if (!std::isdigit(static_cast<unsigned char>(p->d_name[0]))) continue;
        std::string dir = proc + "/" + p->d_name;
        DIR* fds = opendir((dir + "/fd").c_str());
        // A process that has ended meanwhile, or whose descriptors may not be read, is passed
        // over.
        if (!fds) continue;
        bool holds = false;
        while (dirent* d = readdir(fds)) {
            char target[64];
            // readlink writes no terminating 0, so one byte is kept for it. A longer target is cut
            // at 63 bytes, well past the length of a socket link, so it cannot match by mistake.
            ssize_t n = readlink((dir + "/fd/" + d->d_name).c_str(), target, sizeof target - 1);
            // The entries "." and ".." are not links, so readlink fails on them and they drop out
            // here.
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::find(links.begin(), links.end(), target) != links.end()) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        std::ifstream comm(dir + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) {
            found = name + " (pid " + p->d_name + ")";
            break;
        }
    }
    closedir(processes);
    return found;
}

} // namespace host
