// The RFC 2217 client's parser (Telnet with COM-PORT-OPTION) fed arbitrary bytes from a
// server. What must hold: the pieces the bytes come in make no difference to the data, the
// events and the replies; bytes without IAC are all data, with no event and no reply (to
// a client that has not offered BINARY, Telnet's text: a NUL after a CR is not data); the
// data is never longer than what came; every reply is a whole Telnet command (IAC verb
// option, or IAC SB ... IAC SE); no sub-negotiation's value passes the kept length.
//
// Input: a byte (bit 0: the client has sent its start; bits 4-7: the size of the pieces
// less 1), then the server's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/lines/telnet_com_port.h"
#include "platform/vpc/record.h"

namespace {

using host::telnet::com_port_client;
using host::telnet::event;

[[noreturn]] void fail(const char* what, const std::string& in, const std::string& got = "") {
    std::fprintf(stderr, "telnet: %s for %s\n got %s\n", what, vpc::hex(in).c_str(),
                 vpc::hex(got).c_str());
    std::abort();
}

struct outcome {
    std::string data, replies;
    std::vector<event> events;
};

outcome feed(const std::string& in, bool started, size_t piece) {
    com_port_client c;
    if (started) c.start();
    outcome o;
    for (size_t at = 0; at < in.size(); at += piece) {
        std::string p = in.substr(at, piece);
        c.receive(reinterpret_cast<const uint8_t*>(p.data()), p.size(), o.data, o.events,
                  o.replies);
    }
    return o;
}

// Whether s is a run of whole Telnet commands.
bool whole_commands(const std::string& s) {
    using namespace host::telnet;
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<uint8_t>(s[i]) != iac || i + 1 >= s.size()) return false;
        uint8_t verb = static_cast<uint8_t>(s[i + 1]);
        if (verb >= cmd_will && verb <= cmd_dont) {
            if (i + 2 >= s.size()) return false;
            i += 3;
        } else if (verb == cmd_sb) {
            size_t j = i + 2;
            for (;; ++j) {
                if (j + 1 >= s.size()) return false;
                if (static_cast<uint8_t>(s[j]) == iac) {
                    if (static_cast<uint8_t>(s[j + 1]) == cmd_se) break;
                    if (static_cast<uint8_t>(s[j + 1]) != iac) return false;
                    ++j;
                }
            }
            i = j + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Telnet's text as data: the NUL of each CR NUL goes.
std::string text_data(const std::string& in) {
    std::string s;
    bool cr = false;
    for (char c : in) {
        if (!(cr && c == '\0')) s += c;
        cr = c == '\r';
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool started = data[0] & 1;
    size_t piece = (data[0] >> 4) + 1;
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

    outcome whole = feed(in, started, in.size() ? in.size() : 1);
    outcome pieces = feed(in, started, piece);
    outcome bytes = feed(in, started, 1);
    for (const outcome* o : {&pieces, &bytes})
        if (o->data != whole.data || o->replies != whole.replies || !(o->events == whole.events))
            fail("pieces change what is read", in, o->data);
    if (whole.data.size() > in.size()) fail("more data than came", in, whole.data);
    if (in.find('\xFF') == std::string::npos && (whole.data != (started ? in : text_data(in)) ||
                                                 !whole.events.empty() || !whole.replies.empty()))
        fail("bytes without IAC are not all data", in, whole.data);
    if (!whole_commands(whole.replies))
        fail("a reply that is not a whole command", in, whole.replies);
    for (const auto& e : whole.events)
        if (e.value.size() > host::telnet::sb_limit) fail("a value past the kept length", in);
    return 0;
}
