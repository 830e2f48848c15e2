#include "platform/host/lines/net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/lines/notices.h"
#include "platform/host/services.h"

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

static long put_socket(intptr_t id, const uint8_t* bytes, size_t n) {
    for (;;) {
        long done = send_socket(id, bytes, n);
        if (done > 0) return done;
        if (done < 0 && errno == EINTR) continue;
        return done < 0 && errno == EAGAIN ? 0 : -1;
    }
}

static void wait_socket_room(intptr_t id, int ms) {
    uint8_t got = 0;
    wait_socket(id, wait_write, ms, got);
}

socket_sink::socket_sink(socket_id s) {
    id = s;
    put = put_socket;
    make_room = grow_send_buffer;
    wait_room = wait_socket_room;
}

void small_buffers(socket_id s) {
    socket_buffers(s, socket_buffer);
}

// Waits for a connect in progress: 0, or why it failed. A signal that ends the run ends the
// wait; any other one leaves it the time it had left. END, ALT+X or Ctrl-C typed meanwhile
// ends it too (ECANCELED, with the key in given_up): a user who mistyped the address need
// not wait for it.
static int connected_within(wait_loop* loop, socket_id s, int wait_ms, std::string& given_up) {
    deadline end = ms_from_now(wait_ms);
    for (;;) {
        int left = ms_left(end);
        if (!left) return ETIMEDOUT;
        wait_item w = socket_wait(s, wait_write);
        int ready = loop ? poll_with_keys(*loop, w, left, given_up)
                         : wait_socket(s, wait_write, left, w.got);
        if (!given_up.empty()) return ECANCELED;
        if (ready < 0 && errno == EINTR) {
            if (stop_signal()) return EINTR;
            continue;
        }
        if (ready < 0) return errno;
        if (ready == 0) continue; // keys came, or the time is up (looked at above)
        return pending_error(s);
    }
}

socket_id connect_to(const std::string& host, const std::string& port,
                     std::vector<net_address>& addresses, std::string& why, wait_loop* loop) {
    std::string text;
    if (!resolve(host, port, false, addresses, text)) {
        why = host + ": " + text;
        return no_socket;
    }
    socket_id s = no_socket;
    for (size_t i = 0; i < addresses.size() && s == no_socket; ++i) {
        const net_address& a = addresses[i];
        s = open_socket(a);
        if (s == no_socket) {
            why = system_reason(errno);
            continue;
        }
        small_buffers(s); // before connect: the window is agreed on then
        int err = 0;
        std::string given_up;
        if (connect_socket(s, a) < 0) {
            err = errno;
            if (err == EINPROGRESS)
                err = connected_within(loop, s, static_cast<int>(connect_wait / vpc::ms(1)),
                                       given_up);
        }
        if (err) {
            why = given_up.empty() ? notice::connect_reason(err, system_reason(err), host, port)
                                   : notice::given_up(given_up);
            close_socket(s);
            s = no_socket;
        }
        if (!given_up.empty()) break; // the next address is not tried either
    }
    if (s != no_socket) peer_options(s);
    return s;
}

std::string peer_name(const net_address& a) {
    std::string name = numeric_name(a);
    return name.empty() ? "a peer" : name;
}

bool host_and_port(const line_request& r, const char* kind, std::string& host, std::string& port,
                   std::string& error) {
    if (split_host_port(r.rest, host, port)) return true;
    error = notice::not_host_port(r, kind);
    return false;
}

socket_id listen_on(const std::string& host, const std::string& named, const std::string& port,
                    std::string& why) {
    std::vector<net_address> addresses;
    std::string text;
    if (!resolve(host, port, true, addresses, text)) {
        why = named + ": " + text;
        return no_socket;
    }
    socket_id listener = no_socket;
    for (size_t i = 0; i < addresses.size() && listener == no_socket; ++i) {
        socket_id s = open_socket(addresses[i]);
        if (s == no_socket) {
            why = system_reason(errno);
            continue;
        }
        small_buffers(s); // each peer's socket takes them over
        if (listen_socket(s, addresses[i]) < 0) {
            int err = errno;
            why = notice::listen_reason(err, system_reason(err), port,
                                        err == EADDRINUSE ? port_holder(port) : "");
            close_socket(s);
            continue;
        }
        listener = s;
    }
    return listener;
}

void peer_options(socket_id s) {
    no_delay(s);
    keep_alive(s);
}

void keep_alive(socket_id s) {
    host::keep_alive(s, 10, 5, 3);
}

} // namespace host
