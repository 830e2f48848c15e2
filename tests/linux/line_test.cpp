// A host line's bytes enter the UART at the character rate of the card's setting, however
// many the host read at once: an 8250 overruns and a 16550A fills its FIFO as on a wire.
#include <gtest/gtest.h>

#include "platform/linux/lines/line.h"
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
    void add_fds(std::vector<pollfd>&) override {}
    void handle(const pollfd*, size_t, vtime) override {}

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
