// What the shared host code asks of the Windows host (platform/host/services.h): notices on
// standard error, the console event that stopped the run, and a wait of its own that reads
// the keyboard meanwhile.
#include <winsock2.h>

#include "platform/host/services.h"
#include "platform/windows/console.h"

namespace host {

// One line on standard error. On the console it starts a line of its own: what the program
// wrote so far goes out first, and a line end when the cursor stands after received text.
// Standard error is written as it is (a pipe nobody reads holds linea.exe, unlike Linux's
// non-blocking notices).
void report(const std::string& text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    bool console = GetConsoleMode(err, &mode);
    std::string line;
    win::console* screen = win::screen();
    if (screen && console) {
        screen->flush(); // the notice comes after what the program wrote before it
        if (screen->mid_line()) line = "\r\n";
        screen->line_begun();
    }
    // A line feed only moves down on linea's console: the notice starts at the left margin.
    line += "linea: " + text + (console ? "\r\n" : "\n");
    DWORD done = 0;
    if (err && err != INVALID_HANDLE_VALUE)
        WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
}

int stop_signal() {
    return win::stop_event_kind();
}

int poll_with_keys(wait_loop& loop, wait_item& w, int timeout_ms, std::string& given_up) {
    win::keyboard* keys = win::typed_on();
    given_up = keys ? keys->gives_up() : "";
    if (!given_up.empty()) return 0;
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    WSAEVENT event = WSA_INVALID_EVENT;
    HANDLE h = reinterpret_cast<HANDLE>(w.id);
    if (w.socket) {
        event = WSACreateEvent();
        long events = FD_CLOSE;
        if (w.want & wait_read) events |= FD_READ | FD_ACCEPT;
        if (w.want & wait_write) events |= FD_WRITE | FD_CONNECT;
        WSAEventSelect(static_cast<SOCKET>(w.id), event, events);
        h = event;
    }
    int result = 0;
    for (;;) {
        if (w.socket) {
            WSAPOLLFD p{};
            p.fd = static_cast<SOCKET>(w.id);
            if (w.want & wait_read) p.events |= POLLRDNORM;
            if (w.want & wait_write) p.events |= POLLWRNORM;
            if (WSAPoll(&p, 1, 0) > 0) {
                w.got = 0;
                if (p.revents & (POLLRDNORM | POLLHUP)) w.got |= ready_read;
                if (p.revents & POLLWRNORM) w.got |= ready_write;
                if (p.revents & (POLLERR | POLLNVAL)) w.got |= ready_error;
                result = 1;
                break;
            }
        }
        std::vector<wait_item> items;
        if (keys) keys->add_waits(items);
        std::vector<HANDLE> handles{h};
        for (const wait_item& k : items)
            handles.push_back(reinterpret_cast<HANDLE>(k.id));
        HANDLE stop = win::stop_event();
        if (stop) handles.push_back(stop);
        ULONGLONG now = GetTickCount64();
        if (now >= until) break;
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                         static_cast<DWORD>(until - now));
        if (r == WAIT_TIMEOUT || r == WAIT_FAILED) break;
        if (stop && r == WAIT_OBJECT_0 + handles.size() - 1) { // the window closed
            errno = EINTR;
            result = -1;
            break;
        }
        if (r > WAIT_OBJECT_0 && keys) {
            keys->handle(items.data(), items.size(), loop.now());
            given_up = keys->gives_up();
            if (!given_up.empty()) break;
            continue;
        }
        if (!w.socket) {
            w.got = ready_read;
            result = 1;
            break;
        }
    }
    if (event != WSA_INVALID_EVENT) {
        WSAEventSelect(static_cast<SOCKET>(w.id), nullptr, 0);
        WSACloseEvent(event);
    }
    return result;
}

} // namespace host
