// The Windows host's clock and the one place linea.exe sleeps: one WaitForMultipleObjects on
// the console's input, each line's overlapped events and sockets, and a timer for the
// machine's next event. The sources say what they wait for in wait items
// (platform/host/wait.h): a HANDLE is ready once signalled; a socket is waited on through an
// event of its own (WSAEventSelect), and what it is ready for comes from the network events
// it recorded and WSAPoll, asked once before the wait (a socket ready already is not slept
// on) and once after it. A HANDLE
// item must stay signalled until its source takes what made it so (a manual-reset event, a
// console's input, a thread that has ended): the wait looks at each again after it woke.
#pragma once

#include <map>
#include <vector>
#include <windows.h>
#include <winsock2.h>

#include "platform/host/wait.h"
#include "platform/vpc/clock.h"

namespace win {

using host::live_file;
using host::poll_source;
using host::wait_item;
using vpc::vtime;

class wait_loop : public host::wait_loop {
  public:
    wait_loop();
    ~wait_loop() override;
    wait_loop(const wait_loop&) = delete;
    wait_loop& operator=(const wait_loop&) = delete;
    void add(poll_source* s) override;
    void remove(poll_source* s) override;
    void add(live_file* f) override;
    vtime now() override; // QueryPerformanceCounter since the loop was made
    bool wait_until(vtime until) override;
    static constexpr vtime live_interval = host::wait_sources::live_interval;
    // WaitForMultipleObjects' own bound, with the timer's room left.
    static constexpr size_t most_handles = MAXIMUM_WAIT_OBJECTS - 1;

    // What WSAPoll's revents mean as a wait item's got; `closed_by_reset`: FD_CLOSE said the
    // connection was reset or aborted, not ended by a FIN.
    static uint8_t socket_ready(short revents, uint8_t want, bool closed_by_reset);
    // What the network events a socket recorded (WSAEnumNetworkEvents) mean as its got.
    static uint8_t network_ready(const WSANETWORKEVENTS& e, uint8_t want);

  private:
    // The sockets' readiness into the items' got; true when any is ready.
    bool poll_sockets(std::vector<wait_item>& items);

    struct socket_state {
        WSAEVENT event = WSA_INVALID_EVENT;
        bool reset = false; // FD_CLOSE came with an error
        bool seen = false;  // among the last wait's items
    };
    LARGE_INTEGER start_{}, frequency_{};
    HANDLE timer_ = nullptr;
    host::wait_sources waits_;
    std::vector<HANDLE> handles_;
    std::map<SOCKET, socket_state> sockets_;
};

} // namespace win
