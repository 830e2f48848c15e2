// A descriptor as an outbox's sink (platform/linux/lines/line.h): written without blocking.
#pragma once

#include "platform/linux/lines/line.h"

namespace host {

struct fd_sink : byte_sink {
    explicit fd_sink(int fd);
};

// What waits in the endpoint's outbox, out as far as its descriptor takes it (outbox::flush).
inline bool flush_to(endpoint& e) {
    return e.out.flush(fd_sink(e.fd));
}

} // namespace host
