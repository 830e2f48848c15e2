/*
 * Turns the text that names a line into a line object: the first table row that matches picks the
 * maker, and the same table supplies the forms quoted when no row does.
 */
#include "platform/host/lines/kinds.h"

#include "platform/host/lines/notices.h"

namespace host {

const line_kind line_kinds[] = {
    {"loopback", true, make_loopback, "loopback"},
    {"pty", true, make_pty, "pty"},
    {"pty:", false, make_pty_link, "pty:PATH"},
    {"/", false, make_device, "/dev/ttyUSB0"},
    {"nothing", true, make_nothing, "nothing"},
    {"rfc2217:", false, make_rfc2217, "rfc2217:HOST:PORT"},
    {"tcp:", false, make_tcp, "tcp:HOST:PORT"},
    {"tcp-listen:", false, make_tcp_listen, "tcp-listen:PORT"},
};
const size_t line_kind_count = sizeof line_kinds / sizeof line_kinds[0];

std::unique_ptr<vpc::serial_line> make_line(line_request r, std::string& error) {
    for (size_t i = 0; i < line_kind_count; ++i) {
        const line_kind& k = line_kinds[i];
        std::string prefix = k.prefix;
        // A whole kind must equal the text, the others only begin it: "pty:/tmp/a" passes over
        // "pty" and matches "pty:", leaving "/tmp/a" as the rest.
        if (k.whole ? r.text != prefix : r.text.compare(0, prefix.size(), prefix) != 0) continue;
        // "/dev/ttyS1" leaves "dev/ttyS1" here, without its slash, so the device line opens text,
        // not rest.
        r.rest = r.text.substr(prefix.size());
        return k.make(r, error);
    }
    error = notice::unknown_line(r, line_forms());
    return nullptr;
}

std::string line_forms() {
    std::string s;
    for (size_t i = 0; i < line_kind_count; ++i)
        s += (i ? ", " : "") + std::string(line_kinds[i].example);
    return s;
}

} // namespace host
