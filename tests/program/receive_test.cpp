// The drains of app/receive on the virtual PC: the ring's runs handed to standard output
// whole, across the ring's wrap, LF as CR LF, and the keyboard first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/receive.h"
#include "com/port.h"
#include "com/rx.h"
#include "platform/dos_services.h"
#include "platform/vpc/vpc.h"

namespace {

using vpc::ms;

// 20 bytes that reach the ring at 7FF0h: 15 before its end, 5 after the wrap, an LF in
// the first run.
const std::string sent = "ABCDEFGHIJ\nKLMNOPQRS";
const std::string shown = "ABCDEFGHIJ\r\nKLMNOPQRS";

struct drained {
    std::vector<std::string> writes; // DOS function 40h calls, in order
    int16_t left = -1;               // com_has_data() afterwards
};

drained drain(bool redirected, bool key_waiting, void (*how)()) {
    vpc::machine m;
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(20), sent);
    m.redirect_stdout(redirected);
    if (key_waiting) m.keys.push("k");
    drained d;
    vpc::run_result r = vpc::run_code(m, [&] {
        console_choose_buffering();
        com_mask_irq(4);
        com_open(38400, 'N', 8, 1, 0x3F8, 4);
        driver.rx_tail = 0x7FF0;
        driver.rx_head = 0x7FF0;
        wait_ms(50); // all 20 are in the ring
        size_t before = m.rec().console.size();
        how();
        console_flush();
        for (size_t i = before; i < m.rec().console.size(); ++i)
            d.writes.push_back(m.rec().console[i].bytes);
        d.left = com_has_data();
        return int16_t(0);
    });
    EXPECT_TRUE(r.returned()) << r;
    return d;
}

std::string joined(const std::vector<std::string>& writes) {
    std::string all;
    for (const auto& w : writes)
        all += w;
    return all;
}

TEST(receive, the_script_drain_writes_each_run_whole_across_the_wrap) {
    // On a device one DOS write per stretch between LFs, and the wrap ends a run.
    drained screen = drain(false, false, show_received_all);
    EXPECT_EQ(screen.writes, (std::vector<std::string>{"ABCDEFGHIJ", "\r\n", "KLMN", "OPQRS"}));
    EXPECT_EQ(screen.left, 0);
    // Redirected, the same bytes gathered in the block.
    drained file = drain(true, false, show_received_all);
    EXPECT_EQ(file.writes, (std::vector<std::string>{shown}));
    EXPECT_EQ(file.left, 0);
}

TEST(receive, the_loop_drain_gives_way_to_a_waiting_key) {
    struct {
        bool redirected, key;
        size_t longest_write; // on the screen one received byte a write (LF as CR LF)
        std::string out;
        int16_t left;
    } cases[] = {
        {false, false, 2, shown, 0},
        {true, false, shown.size(), shown, 0},
        {false, true, 0, "", 1},
        {true, true, 0, "", 1},
    };
    for (const auto& c : cases) {
        drained d = drain(c.redirected, c.key, show_received_until_key);
        EXPECT_EQ(joined(d.writes), c.out) << c.redirected << c.key;
        size_t longest = 0;
        for (const auto& w : d.writes)
            longest = std::max(longest, w.size());
        EXPECT_EQ(longest, c.longest_write) << c.redirected << c.key;
        EXPECT_EQ(d.left, c.left) << c.redirected << c.key;
    }
}

// After a long pause with the ring full, the script drain on the screen (faster than the
// line) gives the ring its room back as it writes: what arrives while it writes is kept, so
// the output misses one stretch, the bytes that came while the ring was full, and no more.
TEST(receive, a_full_ring_takes_bytes_again_while_the_script_drain_writes) {
    std::string stream;
    uint32_t x = 12345;
    while (stream.size() < 50000) {
        x = x * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(x >> 16);
        if (b != 0x0A) stream += static_cast<char>(b);
    }
    vpc::machine m;
    m.add_uart(0x3F8, 4).connect_peer().send_at(ms(20), stream);
    m.cost.console_byte = vpc::us(100); // 10,000 bytes a second; the line brings 3,840
    std::string out;
    vpc::run_result r = vpc::run_code(m, [&] {
        console_choose_buffering();
        com_mask_irq(4);
        com_open(38400, 'N', 8, 1, 0x3F8, 4);
        wait_ms(9500); // the ring fills (32,766 bytes) and drops what comes after
        while (m.now() < ms(14000)) {
            show_received_all();
            wait_ms(1);
        }
        return int16_t(0);
    });
    ASSERT_TRUE(r.returned()) << r;
    out = m.rec().console_bytes();
    const size_t ring = 32766;
    ASSERT_GT(out.size(), ring);
    EXPECT_EQ(out.substr(0, ring), stream.substr(0, ring));
    std::string rest = out.substr(ring);
    ASSERT_LT(rest.size(), stream.size() - ring);
    EXPECT_EQ(rest, stream.substr(stream.size() - rest.size()));
    // The stretch missed: what came from the ring's filling to the drain's start (3,840
    // bytes a second at 38400 8N1), and at most a block's worth while the first block is
    // written. Written whole, the ring would stay full for 3.3 s more and miss 12,000 more.
    const double arrived_by_drain = (9.5 - 0.02) * 3840;
    const size_t missed = stream.size() - out.size();
    EXPECT_LT(missed, arrived_by_drain - ring + 512);
}

} // namespace
