// What the Windows sockets (win_sockets.cpp) keep of each socket beside the system's own.
#pragma once

#include <cstdint>
#include <winsock2.h>

namespace win {

// The record behind ack_state_of's since_ack: the milliseconds, at now_ms, since the count of
// bytes the peer acknowledged (`acked`) last grew, or since nothing was in flight. A socket
// closed by close_socket has none: its number may come back for another connection.
uint32_t since_acked(SOCKET s, uint64_t acked, bool in_flight, uint64_t now_ms);

} // namespace win
