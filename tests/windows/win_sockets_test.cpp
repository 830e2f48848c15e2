// The Windows sockets (platform/windows/win_sockets.cpp) as the network lines call them.
#include "platform/windows/win_sockets.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include "platform/host/socket_ops.h"
#include "platform/host/wait.h"

namespace {

// A connection on the loopback, made with the lines' own calls.
struct connection : ::testing::Test {
    host::socket_id listener = host::no_socket, client = host::no_socket, server = host::no_socket;
    void SetUp() override {
        std::vector<host::net_address> at;
        std::string why;
        ASSERT_TRUE(host::resolve("127.0.0.1", "0", true, at, why)) << why;
        listener = host::open_socket(at[0]);
        ASSERT_NE(listener, host::no_socket);
        ASSERT_EQ(host::listen_socket(listener, at[0]), 0);
        host::net_address bound;
        ASSERT_TRUE(host::local_address(listener, bound));
        client = host::open_socket(bound);
        ASSERT_NE(client, host::no_socket);
        int rc = host::connect_socket(client, bound);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
        uint8_t got = 0;
        ASSERT_EQ(host::wait_socket(client, host::wait_write, 5000, got), 1);
        ASSERT_EQ(host::pending_error(client), 0);
        host::net_address from;
        ASSERT_EQ(host::wait_socket(listener, host::wait_read, 5000, got), 1);
        server = host::accept_socket(listener, from);
        ASSERT_NE(server, host::no_socket);
    }
    void TearDown() override {
        for (host::socket_id s : {listener, client, server})
            if (s != host::no_socket) host::close_socket(s);
    }
};

// After the peer's FIN has been read, WSAPoll still says POLLHUP at every look: a wait that
// asks for neither bytes nor the FIN sees nothing.
TEST_F(connection, AFinIsToldOnlyToWhatAsksForIt) {
    shutdown(static_cast<SOCKET>(client), SD_SEND);
    uint8_t got = 0;
    ASSERT_EQ(host::wait_socket(server, host::wait_read, 5000, got), 1);
    uint8_t buffer[8];
    ASSERT_EQ(host::recv_socket(server, buffer, sizeof buffer), 0);
    struct {
        uint8_t want;
        int ready;
        uint8_t got;
    } cases[] = {
        {0, 0, 0},
        {host::wait_fin, 1, host::ready_fin},
        {host::wait_read, 1, host::ready_read},
        {host::wait_read | host::wait_fin, 1, host::ready_read | host::ready_fin},
        {host::wait_write, 1, host::ready_write},
    };
    for (const auto& c : cases) {
        got = 0xff;
        EXPECT_EQ(host::wait_socket(server, c.want, 0, got), c.ready) << int(c.want);
        EXPECT_EQ(got, c.got) << int(c.want);
    }
}

// The acknowledgement record of a socket that was closed is not its successor's: Windows
// gives the numbers of closed sockets to new ones.
TEST_F(connection, AClosedSocketsAckRecordGoesWithIt) {
    SOCKET s = static_cast<SOCKET>(client);
    EXPECT_EQ(win::since_acked(s, 100, true, 1000), 0u);
    EXPECT_EQ(win::since_acked(s, 100, true, 4000), 3000u) << "nothing acknowledged since";
    EXPECT_EQ(win::since_acked(s, 150, true, 4500), 0u) << "50 more bytes acknowledged";
    host::close_socket(client);
    client = host::no_socket;
    std::vector<host::net_address> at;
    std::string why;
    ASSERT_TRUE(host::resolve("127.0.0.1", "0", false, at, why)) << why;
    client = host::open_socket(at[0]); // often the closed one's number again
    EXPECT_EQ(win::since_acked(s, 150, true, 9000), 0u) << "a record of its own";
}

} // namespace
