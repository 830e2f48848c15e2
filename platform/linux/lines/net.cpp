#include "platform/linux/lines/net.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/lines/notices.h"

namespace host {

namespace {

// What the kernel keeps for a socket each way (it doubles the figure for its own
// bookkeeping), a few seconds at 38400 baud and far more than a line's rate needs on any
// network. Unread: the TCP window a fast far end sees, and all a peer that hangs up can
// leave behind, which is read at once so that its going is seen. Unsent: what a stalled far
// end has waiting for it in the kernel, besides the outbox (else megabytes of old keys).
constexpr int socket_buffer = 16384;

} // namespace

bool valid_port(const std::string& p) {
    if (p.empty() || p.size() > 5) return false;
    for (char c : p)
        if (c < '0' || c > '9') return false;
    unsigned long v = std::stoul(p);
    return v >= 1 && v <= 65535;
}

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

void small_buffers(int fd) {
    int size = socket_buffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Waits for a connect in progress: 0, or why it failed. A signal that ends the run ends the
// wait; any other one leaves it the time it had left. END, ALT+X or Ctrl-C typed meanwhile
// ends it too (ECANCELED, with the key in given_up): a user who mistyped the address need
// not wait for it.
static int connected_within(poll_loop* loop, int fd, int wait_ms, std::string& given_up) {
    timespec deadline = ms_from_now(wait_ms);
    for (;;) {
        int left = ms_left(deadline);
        if (!left) return ETIMEDOUT;
        wait_item w = wait_on(fd, wait_write);
        pollfd p{fd, POLLOUT, 0};
        int ready = loop ? poll_with_keys(*loop, w, left, given_up) : ::poll(&p, 1, left);
        if (!given_up.empty()) return ECANCELED;
        if (ready < 0 && errno == EINTR) {
            if (stop_signal()) return EINTR;
            continue;
        }
        if (ready < 0) return errno;
        if (ready == 0) continue; // keys came, or the time is up (looked at above)
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
        return err;
    }
}

// The stream addresses of host and port (flags: AI_PASSIVE to listen), or null with why
// the name (`named`, as the wiring gave it) did not resolve.
static addrinfo* stream_addresses(const std::string& host, const std::string& named,
                                  const std::string& port, int flags, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc) why = resolve_reason(named, rc);
    return rc ? nullptr : list;
}

int connect_to(const std::string& host, const std::string& port,
               std::vector<net_address>& addresses, std::string& why, poll_loop* loop) {
    addrinfo* list = stream_addresses(host, host, port, 0, why);
    if (!list) return -1;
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
        small_buffers(fd); // before connect: the window is agreed on then
        int err = 0;
        std::string given_up;
        if (connect(fd, a->ai_addr, a->ai_addrlen) < 0) {
            err = errno;
            if (err == EINPROGRESS)
                err = connected_within(loop, fd, static_cast<int>(connect_wait / vpc::ms(1)),
                                       given_up);
        }
        if (err) {
            why = given_up.empty() ? notice::connect_reason(err, system_reason(err), host, port)
                                   : notice::given_up(given_up);
            ::close(fd);
            fd = -1;
        }
        if (!given_up.empty()) break; // the next address is not tried either
    }
    freeaddrinfo(list);
    if (fd >= 0) peer_options(fd);
    return fd;
}

std::string peer_name(const sockaddr_storage& a) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV))
        return "a peer";
    return std::string(host) + ":" + serv;
}

bool host_and_port(const line_request& r, const char* kind, std::string& host, std::string& port,
                   std::string& error) {
    if (split_host_port(r.rest, host, port)) return true;
    error = notice::not_host_port(r, kind);
    return false;
}

// The inodes of the TCP sockets (IPv4 and IPv6) that listen on the port, as the kernel
// lists them: "sl local_address rem_address st ... inode", the port in hex after the colon,
// st 0A for LISTEN.
static std::vector<std::string> listening_sockets(unsigned long port, const std::string& proc) {
    std::vector<std::string> inodes;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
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
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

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
        if (!fds) continue;
        bool holds = false;
        while (dirent* d = readdir(fds)) {
            char target[64];
            ssize_t n = readlink((dir + "/fd/" + d->d_name).c_str(), target, sizeof target - 1);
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

int listen_on(const std::string& host, const std::string& named, const std::string& port,
              std::string& why) {
    addrinfo* list = stream_addresses(host, named, port, AI_PASSIVE, why);
    if (!list) return -1;
    int listener = -1;
    for (addrinfo* a = list; a && listener < 0; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = system_reason(errno);
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        small_buffers(fd); // each peer's socket takes them over
        if (bind(fd, a->ai_addr, a->ai_addrlen) < 0 || listen(fd, 1) < 0) {
            int err = errno;
            why = notice::listen_reason(err, system_reason(err), port,
                                        err == EADDRINUSE ? port_holder(port) : "");
            ::close(fd);
            continue;
        }
        listener = fd;
    }
    freeaddrinfo(list);
    return listener;
}

void peer_options(int fd) {
    no_delay(fd);
    keep_alive(fd);
}

void keep_alive(int fd) {
    int on = 1, idle = 10, interval = 5, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace host
