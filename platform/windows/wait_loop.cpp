#include "platform/windows/wait_loop.h"

#include <algorithm>

namespace win {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The sleep's end is a waitable timer: a timeout of WaitForMultipleObjects ends on the
// system's tick (15.6 ms by default), late by most of a character at 9600 baud; a high
// resolution timer (Windows 10 1803 and later) ends within a millisecond or so. Where there
// is none, an ordinary one.
wait_loop::wait_loop() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    if (!timer_) timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

wait_loop::~wait_loop() {
    if (timer_) CloseHandle(timer_);
    for (auto& s : sockets_)
        WSACloseEvent(s.second.event);
}

void wait_loop::add(poll_source* s) {
    waits_.add(s);
}

void wait_loop::remove(poll_source* s) {
    waits_.remove(s);
}

void wait_loop::add(live_file* f) {
    waits_.add(f, now());
}

vtime wait_loop::now() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    long long ticks = c.QuadPart - start_.QuadPart;
    long long f = frequency_.QuadPart;
    return static_cast<vtime>((ticks / f) * 1000000000LL + (ticks % f) * 1000000000LL / f);
}

uint8_t wait_loop::socket_ready(short revents, uint8_t want, bool closed_by_reset) {
    uint8_t got = 0;
    if (revents & (POLLRDNORM | POLLRDBAND)) got |= host::ready_read;
    if (revents & POLLWRNORM) got |= host::ready_write;
    if (revents & (POLLERR | POLLNVAL)) got |= host::ready_error;
    if (revents & POLLHUP) {
        // WSAPoll says POLLHUP for a peer's FIN as for a reset, and whatever was asked: the
        // FIN is the end of what comes (a read gives 0), told only to an item that asks for
        // it or for bytes; a reset is the end of both ways, told to every item.
        if (closed_by_reset)
            got |= host::ready_hangup | host::ready_error;
        else if (want & host::wait_fin)
            got |= host::ready_fin;
        if (want & host::wait_read) got |= host::ready_read;
    }
    return got;
}

uint8_t wait_loop::network_ready(const WSANETWORKEVENTS& e, uint8_t want) {
    uint8_t got = 0;
    long n = e.lNetworkEvents;
    if ((n & (FD_READ | FD_ACCEPT)) && (want & host::wait_read)) got |= host::ready_read;
    if ((n & (FD_WRITE | FD_CONNECT)) && (want & host::wait_write)) got |= host::ready_write;
    // A connect that failed: WSAPoll says nothing of it before Windows 10 2004.
    if ((n & FD_CONNECT) && e.iErrorCode[FD_CONNECT_BIT] != 0)
        got |= host::ready_write | host::ready_error;
    if (n & FD_CLOSE) {
        if (e.iErrorCode[FD_CLOSE_BIT] != 0)
            got |= host::ready_hangup | host::ready_error;
        else if (want & host::wait_fin)
            got |= host::ready_fin;
        if (want & host::wait_read) got |= host::ready_read;
    }
    return got;
}

bool wait_loop::poll_sockets(std::vector<wait_item>& items) {
    std::vector<WSAPOLLFD> fds;
    std::vector<size_t> at;
    std::vector<uint8_t> recorded;
    for (size_t i = 0; i < items.size(); ++i) {
        wait_item& w = items[i];
        if (!w.socket) continue;
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(w.id);
        if (w.want & host::wait_read) p.events |= POLLRDNORM;
        if (w.want & host::wait_write) p.events |= POLLWRNORM;
        // The events the socket recorded, before WSAPoll: taking them resets the event and
        // Winsock records FD_READ, FD_ACCEPT and FD_CONNECT once until the socket is read,
        // so what came between WSAPoll and them would be lost and the wait would sleep on.
        // What comes after them sets the event again.
        socket_state& s = sockets_[p.fd];
        WSANETWORKEVENTS events{};
        if (s.event != WSA_INVALID_EVENT && WSAEnumNetworkEvents(p.fd, s.event, &events) == 0) {
            if ((events.lNetworkEvents & FD_CLOSE) && events.iErrorCode[FD_CLOSE_BIT] != 0)
                s.reset = true;
            recorded.push_back(network_ready(events, w.want));
        } else {
            recorded.push_back(0);
        }
        fds.push_back(p);
        at.push_back(i);
    }
    if (fds.empty()) return false;
    bool polled = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), 0) != SOCKET_ERROR;
    bool any = false;
    for (size_t j = 0; j < fds.size(); ++j) {
        wait_item& w = items[at[j]];
        w.got = recorded[j];
        if (polled) w.got |= socket_ready(fds[j].revents, w.want, sockets_[fds[j].fd].reset);
        any = any || w.got;
    }
    return any;
}

bool wait_loop::wait_until(vtime until) {
    std::vector<wait_item>& items = waits_.ask();
    vtime t = now();
    vtime live_due = waits_.write_live_files(t);
    if (live_due < until) until = live_due; // woken early: the time is not up, nothing came

    for (auto& s : sockets_)
        s.second.seen = false;
    handles_.clear();
    for (wait_item& w : items) {
        w.got = 0;
        if (handles_.size() >= most_handles) break;
        if (!w.socket) {
            if (w.want) handles_.push_back(reinterpret_cast<HANDLE>(w.id));
            continue;
        }
        socket_state& s = sockets_[static_cast<SOCKET>(w.id)];
        s.seen = true;
        if (s.event == WSA_INVALID_EVENT) s.event = WSACreateEvent();
        long events = FD_CLOSE;
        if (w.want & host::wait_read) events |= FD_READ | FD_ACCEPT;
        if (w.want & host::wait_write) events |= FD_WRITE | FD_CONNECT;
        WSAEventSelect(static_cast<SOCKET>(w.id), s.event, events);
        handles_.push_back(s.event);
    }
    // A socket not asked for any more is forgotten (its number may come back for another).
    for (auto it = sockets_.begin(); it != sockets_.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        WSACloseEvent(it->second.event);
        it = sockets_.erase(it);
    }

    bool ready = poll_sockets(items); // ready already: no sleep
    if (!ready) {
        DWORD timeout = INFINITE;
        if (until != vpc::never) {
            vtime d = until > t ? until - t : 0;
            if (timer_ && d > 0) {
                LARGE_INTEGER due;
                due.QuadPart = -static_cast<LONGLONG>((d + 99) / 100); // relative, 100 ns
                if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
                    handles_.push_back(timer_);
                else
                    timeout = static_cast<DWORD>((d + vpc::ms(1) - 1) / vpc::ms(1));
            } else {
                timeout = static_cast<DWORD>(
                    std::min<vtime>((d + vpc::ms(1) - 1) / vpc::ms(1), INFINITE - 1));
            }
        }
        DWORD r = WAIT_TIMEOUT;
        if (handles_.empty())
            Sleep(timeout); // nothing to wait for but the time (never with a timer: it is one)
        else
            r = WaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(), FALSE,
                                       timeout);
        if (!handles_.empty() && handles_.back() == timer_) {
            CancelWaitableTimer(timer_);
            if (r == WAIT_OBJECT_0 + handles_.size() - 1) r = WAIT_TIMEOUT; // the timer's own
            handles_.pop_back();
        }
        if (r == WAIT_TIMEOUT || r == WAIT_FAILED) return false; // the time is up
        ready = poll_sockets(items);
    }
    t = now();
    for (wait_item& w : items)
        if (!w.socket && w.want &&
            WaitForSingleObject(reinterpret_cast<HANDLE>(w.id), 0) == WAIT_OBJECT_0)
            w.got = host::ready_read;
    waits_.hand_out(t);
    return true;
}

} // namespace win
