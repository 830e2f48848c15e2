// A host line's bytes enter the UART at the character rate of the card's setting, however
// many the host read at once: an 8250 overruns and a 16550A fills its FIFO as on a wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/host/lines/host_line.h"
#include "platform/linux/fd_sink.h"
#include "platform/vpc/vpc.h"

using namespace vpc;

namespace {

// A host line without a host: what a poll loop would have read, handed in by the test.
class read_line : public host::host_line {
  public:
    read_line() : host_line(host::line_request{}) {}
    void read_now(const std::string& bytes, vtime t) {
        arrived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), t);
    }
    void add_waits(std::vector<host::wait_item>&) override {}
    void handle(const host::wait_item*, size_t, vtime) override {}

  protected:
    bool open(vtime, std::string&) override { return true; }
};

const vtime frame = 10ull * 12 * 16 * sec(1) / 1843200; // 9600 8N1

struct host_line_test : ::testing::Test {
    machine m;
    machine_scope scope{m};
    void set_up(uint16_t base, uint8_t fcr) {
        m.out(base + 3, 0x80);
        m.out(base + 0, 12);
        m.out(base + 1, 0);
        m.out(base + 3, 0x03);
        m.out(base + 2, fcr);
    }
};

TEST_F(host_line_test, bytes_read_at_once_reach_an_8250_one_frame_apart_and_overrun_it) {
    uart& u = m.add_uart(0x3F8, 4, chip::ns8250);
    auto& line = static_cast<read_line&>(u.connect(std::make_unique<read_line>()));
    set_up(0x3F8, 0x00);
    vtime t0 = m.now();
    line.read_now("ABC", t0);
    m.idle(frame + frame / 2);
    EXPECT_EQ(u.rx_waiting(), 1u) << "one frame in: the first character only";
    m.idle(2 * frame);
    uint8_t lsr = m.in(0x3FD);
    EXPECT_TRUE(lsr & lsr_oe) << "nobody read the holding register: overrun";
    EXPECT_EQ(m.in(0x3F8), 'C');
}

TEST_F(host_line_test, a_16550a_fills_its_fifo_at_the_line_rate_without_loss) {
    uart& u = m.add_uart(0x3F8, 4, chip::ns16550a);
    auto& line = static_cast<read_line&>(u.connect(std::make_unique<read_line>()));
    set_up(0x3F8, 0xC7); // FIFO on, cleared, trigger 14
    line.read_now("0123456789", m.now());
    m.idle(5 * frame + frame / 2);
    EXPECT_EQ(u.rx_waiting(), 5u);
    m.idle(5 * frame);
    EXPECT_EQ(u.rx_waiting(), 10u);
    EXPECT_FALSE(m.in(0x3FD) & lsr_oe);
    std::string got;
    while (m.in(0x3FD) & lsr_dr)
        got += static_cast<char>(m.in(0x3F8));
    EXPECT_EQ(got, "0123456789");
}

} // namespace

namespace {

// A far end that reads nothing until drain(): a pipe whose reading end stays unread, the
// outbox of the line that writes into it.
struct unread_far_end {
    int fds[2] = {-1, -1};
    host::outbox out;
    unread_far_end() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    ~unread_far_end() {
        close(fds[0]);
        close(fds[1]);
    }
    unread_far_end(const unread_far_end&) = delete;
    unread_far_end& operator=(const unread_far_end&) = delete;

    // Whether the outbox began a stretch of loss with these bytes.
    int send(const std::string& bytes) {
        host::fd_sink to(fds[1]);
        return out.send(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // The far end reads everything, the outbox flushing into it until it is empty: what came.
    std::string drain() {
        std::string got;
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (!out.waiting()) break;
            host::fd_sink to(fds[1]);
            if (!out.flush(to)) {
                ADD_FAILURE() << "the outbox could not flush into a far end that reads";
                break;
            }
        }
        return got;
    }
};

// The kernel takes 64 KB, the outbox 64 KB more; after that bytes are lost, and the outbox
// says so once for each stretch of loss, not for every byte.
TEST(outbox, says_once_when_a_far_end_that_reads_nothing_makes_it_lose_bytes) {
    unread_far_end far;
    const std::string chunk(1024, 'x');
    int begun = 0;
    size_t sent = 0;
    for (; sent < 1024 * 1024; sent += chunk.size())
        begun += far.send(chunk);
    EXPECT_EQ(begun, 1);
    EXPECT_TRUE(far.out.waiting());

    // The far end reads everything: the outbox empties, and a new loss is said again.
    std::string got = far.drain();
    EXPECT_GE(got.size(), host::outbox::most);
    EXPECT_LT(got.size(), sent);
    EXPECT_EQ(got, std::string(got.size(), 'x'));
    for (int i = 0; i < 1024; ++i)
        begun += far.send(chunk);
    EXPECT_EQ(begun, 2);
}

// Units of many lengths, as a Telnet client sends its commands and escaped characters, into
// a far end that reads nothing: what reaches it, once it reads, is whole units in order,
// however the kernel's and the outbox's room fell between them.
TEST(outbox, a_far_end_that_reads_nothing_gets_whole_units_never_part_of_one) {
    for (size_t longest : {2u, 9u, 300u}) {
        unread_far_end far;
        std::string sent;
        int begun = 0;
        for (uint32_t i = 0; sent.size() < 512 * 1024; ++i) {
            // '<', the number, '.' up to the unit's length, '>'
            std::string unit = "<" + std::to_string(i);
            unit.resize(std::max(unit.size(), 2 + i % longest), '.');
            unit += '>';
            sent += unit;
            begun += far.send(unit);
        }
        EXPECT_EQ(begun, 1) << longest;
        std::string got = far.drain();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), '<');
        EXPECT_EQ(got.back(), '>') << "the last unit is whole (" << longest << ")";
        long last = -1;
        for (size_t at = 0; at < got.size();) {
            size_t end = got.find('>', at);
            ASSERT_NE(end, std::string::npos);
            std::string unit = got.substr(at, end + 1 - at);
            ASSERT_EQ(unit[0], '<') << "a unit cut at " << at;
            long number = std::stol(unit.substr(1));
            EXPECT_GT(number, last);
            std::string again = "<" + std::to_string(number);
            again.resize(std::max(again.size(), 2 + static_cast<size_t>(number) % longest), '.');
            ASSERT_EQ(unit, again + ">") << "unit " << number << " came in part";
            last = number;
            at = end + 1;
        }
    }
}

// At the end a unit the far end has begun to get is finished, and none is begun: a socket
// whose far end read up to the middle of a unit gets the rest of that unit when the outbox
// finishes, and nothing after it.
TEST(outbox, the_end_finishes_the_unit_begun_and_begins_none) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    host::outbox out;
    host::fd_sink to(fds[0]);
    auto unit = [](int i) {
        std::string u = "<" + std::to_string(i);
        u.resize(300, '.');
        return u + ">";
    };
    int units = 0;
    while (!out.waiting() || units < 2000) {
        std::string u = unit(units++);
        out.send(to, reinterpret_cast<const uint8_t*>(u.data()), u.size());
    }
    // The far end reads a little at a time, until what it got ends inside a unit.
    std::string got;
    char buffer[65536];
    for (int tries = 0; tries < 100 && (got.empty() || got.back() == '>'); ++tries) {
        ssize_t n = read(fds[1], buffer, 1000);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
        ASSERT_TRUE(out.flush(to));
        while ((n = read(fds[1], buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(got.back(), '>') << "never cut inside a unit";
    size_t begun = got.rfind('<');
    out.finish(to, 1000);
    close(fds[0]);
    std::string rest;
    ssize_t n;
    while ((n = read(fds[1], buffer, sizeof buffer)) > 0)
        rest.append(buffer, static_cast<size_t>(n));
    close(fds[1]);
    int number = std::stoi(got.substr(begun + 1));
    EXPECT_EQ(got.substr(begun) + rest, unit(number)) << "the unit begun, and nothing after it";
}

} // namespace
