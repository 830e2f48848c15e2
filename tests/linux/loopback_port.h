// A socket of a test bound to 127.0.0.1 at a port the kernel picks, free at that moment.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

// Binds fd there: its address, the port the kernel gave included.
inline sockaddr_in bind_loopback_port(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}
