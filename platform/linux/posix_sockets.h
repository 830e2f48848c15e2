// The POSIX side of platform/host/socket_ops.h, as far as a test looks into it: what
// TCP_INFO's answer says of the data in flight.
#pragma once

#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/host/socket_ops.h"

namespace host {

// From `len` bytes of TCP_INFO's `info` (the kernel fills no more than it has; qemu-user
// gives back 4) and `unsent` bytes in the socket's queue: an answer too short to hold the
// time of the last acknowledgement and the packets in flight is not known.
ack_state ack_state_from(const tcp_info& info, socklen_t len, int unsent);

} // namespace host
