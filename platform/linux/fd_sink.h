// A descriptor as an outbox's sink (platform/host/lines/host_line.h): written without blocking.
#pragma once

#include "platform/host/lines/host_line.h"

namespace host {

struct fd_sink : byte_sink {
    explicit fd_sink(int fd);
};

// What waits in the endpoint's outbox, out as far as its descriptor takes it (outbox::flush).
inline bool flush_to(endpoint& e) {
    return e.out.flush(fd_sink(e.fd));
}

} // namespace host
