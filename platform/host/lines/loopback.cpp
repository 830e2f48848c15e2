// loopback: the model's own loopback plug; nothing of the host's is needed.
#include "platform/host/lines/kinds.h"

namespace host {

std::unique_ptr<vpc::serial_line> make_loopback(const line_request&, std::string&) {
    return std::make_unique<vpc::loopback_plug>();
}

} // namespace host
