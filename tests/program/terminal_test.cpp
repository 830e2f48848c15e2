// The terminal run on the virtual PC: the run sequence, the key map, received bytes on the
// screen, the settling waits and the exits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/port.h"
#include "com/rx.h"
#include "platform/vpc/vpc.h"
#include "terminal_fixture.h"

namespace {

using linea_test::opening;
using linea_test::terminal_pc;
using vpc::ms;
using vpc::us;

struct key_case {
    const char* name;
    std::string keys;
    std::string wire;
    std::vector<uint8_t> mcr; // Modem Control from com_open on
};

// gtest names the case instead of dumping its bytes.
void PrintTo(const key_case& c, std::ostream* os) {
    *os << c.name;
}

class key_map : public ::testing::TestWithParam<key_case> {};

TEST_P(key_map, sends_or_acts_as_the_table_says) {
    const key_case& c = GetParam();
    terminal_pc pc;
    pc.m.keys.push_at(ms(300), c.keys);
    pc.m.keys.push_at(ms(600), vpc::key_end);
    vpc::run_result r = pc.run();
    ASSERT_TRUE(r.returned()) << r << pc.m.rec().tail();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(vpc::hex(pc.wire()), vpc::hex(c.wire));
    EXPECT_EQ(pc.mcr_after_open(), c.mcr);
    EXPECT_EQ(pc.console(), opening); // nothing printed at the end
}

const std::vector<uint8_t> lines_on = {0x0B};

INSTANTIATE_TEST_SUITE_P(
    keys, key_map,
    ::testing::Values(
        key_case{"letters", "Hello", "Hello", lines_on},
        key_case{"enter_alone", vpc::key_enter, "\r", lines_on},
        key_case{"escape_backspace_ctrl_z", "\x1B\x08\x1A", "\x1B\x08\x1A", lines_on},
        key_case{"byte_ff", "\xFF", "\xFF", lines_on}, key_case{"f1", vpc::key_f1, "", lines_on},
        key_case{"arrows", vpc::key_up + vpc::key_down + vpc::key_left + vpc::key_right, "",
                 lines_on},
        key_case{"pgup_home", vpc::key_pgup + vpc::key_home, "", lines_on},
        key_case{"f12", vpc::key_f12, "", lines_on},
        key_case{"other_alt_letters",
                 vpc::key_alt('a') + vpc::key_alt('q') + vpc::key_alt('z') + vpc::key_alt('1'), "",
                 lines_on},
        key_case{"text_around_extended_keys", "a" + vpc::key_f1 + "b" + vpc::key_home + "c", "abc",
                 lines_on},
        key_case{"alt_d", vpc::key_alt_d, "", {0x0B, 0x0A}},
        key_case{"alt_d_twice", vpc::key_alt_d + vpc::key_alt_d, "", {0x0B, 0x0A, 0x0B}},
        key_case{"alt_r", vpc::key_alt_r, "", {0x0B, 0x09}},
        key_case{"alt_r_twice", vpc::key_alt_r + vpc::key_alt_r, "", {0x0B, 0x09, 0x0B}},
        key_case{"both_off", vpc::key_alt_r + vpc::key_alt_d, "", {0x0B, 0x09, 0x08}}),
    [](const ::testing::TestParamInfo<key_case>& i) { return i.param.name; });

TEST(terminal, alt_d_and_alt_r_change_the_line_after_the_key_typed_before_them_has_gone) {
    for (const std::string& key : {vpc::key_alt_d, vpc::key_alt_r}) {
        terminal_pc pc;
        pc.m.keys.push_at(ms(300), "ath\r" + key);
        pc.m.keys.push_at(ms(600), vpc::key_end);
        ASSERT_TRUE(pc.run({}, "3f8 4 1200 n 8 1").returned());
        std::vector<vpc::wire_char> sent = pc.m.rec().wire_chars(0x3F8);
        ASSERT_EQ(sent.size(), 4u);
        vpc::vtime changed = 0;
        for (const auto& l : pc.m.rec().mcr_levels(0x3F8))
            if (l.mcr != 0x0B && l.time > pc.opened) changed = l.time;
        EXPECT_GE(changed, sent.back().end);
        EXPECT_LT(changed, sent.back().end + ms(1));
    }
}

TEST(terminal, end_and_alt_x_end_the_run_with_status_0_and_give_the_machine_back) {
    for (const std::string& quit : {vpc::key_end, vpc::key_alt_x}) {
        terminal_pc pc;
        pc.m.keys.push_at(ms(300), "a" + quit + "z"); // nothing after the quit key
        far_address vectors[3] = {pc.m.ivt(0x0C), pc.m.ivt(0x1B), pc.m.ivt(0x23)};
        uint8_t mask = pc.m.pic_mask(0);
        vpc::run_result r = pc.run();
        ASSERT_TRUE(r.returned()) << r;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(pc.wire(), "a");
        EXPECT_EQ(pc.console(), opening);
        EXPECT_EQ(pc.m.ivt(0x0C), vectors[0]);
        EXPECT_EQ(pc.m.ivt(0x1B), vectors[1]);
        EXPECT_EQ(pc.m.ivt(0x23), vectors[2]);
        EXPECT_EQ(pc.m.pic_mask(0), mask);
        // The closing sequence ran once: the break vectors were set once and put back once.
        size_t break_writes = 0;
        for (const auto& w : pc.m.rec().vector_writes)
            break_writes += w.vector == 0x1B;
        EXPECT_EQ(break_writes, 2u);
    }
}

TEST(terminal, runs_the_sequence_in_order) {
    terminal_pc pc;
    pc.m.keys.push_at(ms(300), vpc::key_end);
    ASSERT_TRUE(pc.run().returned());
    const auto& ports = pc.m.rec().ports;
    // The line is masked first, before the break vectors change; FIFO report after the
    // first settle; the line masked again at the end after the closing settle.
    ASSERT_FALSE(ports.empty());
    const vpc::port_access first_mask = pc.m.rec().writes_to(0x21).front();
    EXPECT_TRUE(first_mask.value & 0x10);
    EXPECT_LT(first_mask.time, pc.m.rec().vector_writes.front().time);
    const auto& report = pc.m.rec().console;
    vpc::vtime report_time = 0;
    std::string so_far;
    for (const auto& w : report) {
        so_far += w.bytes;
        if (so_far.find("UARTS FIFO IS ") != std::string::npos) {
            report_time = w.time;
            break;
        }
    }
    EXPECT_GE(report_time, pc.opened + ms(100));
    const vpc::port_access last_mask = pc.m.rec().writes_to(0x21).back();
    EXPECT_GE(last_mask.time, ms(300) + ms(100));
}

TEST(terminal, shows_received_bytes_unchanged_but_lf_as_cr_lf) {
    terminal_pc pc;
    std::string sent("A\nB\r\nC\x00\xFF\x1B[2J\x07z", 14);
    pc.peer.send_at(ms(300), sent);
    pc.m.keys.push_at(ms(400), vpc::key_end);
    ASSERT_TRUE(pc.run().returned());
    EXPECT_EQ(vpc::hex(pc.console()),
              vpc::hex(opening + std::string("A\r\nB\r\r\nC\x00\xFF\x1B[2J\x07z", 16)));
}

TEST(terminal, never_shows_bytes_from_the_settling_waits) {
    terminal_pc pc;
    // Noise right as the port comes up, data later, more noise as it goes down.
    pc.m.before_port(0x3FC, vpc::access::write,
                     [&pc](vpc::machine& m) { pc.peer.send_at(m.now() + ms(5), "EARLY"); });
    pc.peer.send_at(ms(300), "data");
    pc.m.keys.push_at(ms(400), vpc::key_end);
    pc.peer.send_at(ms(402), "LATE");
    ASSERT_TRUE(pc.run().returned());
    EXPECT_EQ(pc.console(), opening + "data");
    EXPECT_EQ(pc.peer.pending(), 0u); // every byte did reach the card
}

TEST(terminal, bytes_still_arriving_at_the_quit_key_are_not_shown) {
    terminal_pc pc;
    std::string stream(200, 's');
    pc.peer.send_at(ms(299), stream);
    pc.m.keys.push_at(ms(300), vpc::key_end);
    vpc::run_result r = pc.run({}, "3f8 4 38400 n 8 1");
    ASSERT_TRUE(r.returned());
    std::string shown = pc.console().substr(pc.console().find("ENABLED\r\n\r\n") + 11);
    // By 300 ms at most four characters have reached the card; none after the key.
    EXPECT_LE(shown.size(), 4u);
    EXPECT_EQ(shown, std::string(shown.size(), 's'));
}

TEST(terminal, the_keyboard_comes_first_under_continuous_reception) {
    terminal_pc pc;
    pc.m.cost.console_byte = us(900); // a slow screen: the ring fills faster than it empties
    pc.peer.send_at(ms(200), std::string(4000, 'r'));
    pc.m.keys.push_at(ms(500), "k");
    pc.m.keys.push_at(ms(700), vpc::key_alt_d);
    pc.m.keys.push_at(ms(900), vpc::key_end);
    vpc::run_result r = pc.run({}, "3f8 4 38400 n 8 1");
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(pc.wire(), "k");
    EXPECT_EQ(pc.mcr_after_open(), (std::vector<uint8_t>{0x0B, 0x0A}));
    // Between a key becoming ready and its handling at most one received byte is written.
    vpc::vtime k_sent = 0, d_toggled = 0;
    for (const auto& a : pc.m.rec().ports) {
        if (a.write && a.port == 0x3F8 && a.value == 'k' && !k_sent) k_sent = a.time;
        if (a.write && a.port == 0x3FC && a.value == 0x0A && !d_toggled) d_toggled = a.time;
    }
    ASSERT_GT(k_sent, 0u);
    ASSERT_GT(d_toggled, 0u);
    size_t during_k = 0, during_d = 0;
    for (const auto& w : pc.m.rec().console) {
        during_k += w.time > ms(500) && w.time < k_sent ? w.bytes.size() : 0;
        during_d += w.time > ms(700) && w.time < d_toggled ? w.bytes.size() : 0;
    }
    EXPECT_LE(during_k, 1u);
    EXPECT_LE(during_d, 1u);
    // The ring really was behind: bytes were still being shown long after the key.
    EXPECT_GT(pc.m.rec().console.back().time, ms(800));
}

TEST(terminal, writes_redirected_output_in_512_byte_blocks) {
    terminal_pc pc;
    pc.m.redirect_stdout();
    std::string sent;
    for (int i = 0; i < 1500; ++i)
        sent += char('a' + i % 26);
    pc.peer.send_at(ms(300), sent); // 1.6 s at 9600 baud
    pc.m.keys.push_at(ms(2500), vpc::key_end);
    ASSERT_TRUE(pc.run().returned());
    const auto& writes = pc.m.rec().console;
    ASSERT_GE(writes.size(), 2u);
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        EXPECT_EQ(writes[i].bytes.size(), 512u) << i;
    EXPECT_LE(writes.back().bytes.size(), 512u);
    EXPECT_EQ(pc.console(), opening + sent);
    // A redirected run puts no screen-clearing bytes into the file.
    EXPECT_EQ(pc.m.rec().screen_clears.size(), 1u);
    EXPECT_EQ(pc.m.rec().screen_clears.front().console_offset, 0u);
}

TEST(terminal, reports_the_fifo_of_each_chip) {
    for (const auto& c : vpc::chip_table) {
        terminal_pc pc(c.type);
        pc.m.keys.push_at(ms(300), vpc::key_end);
        ASSERT_TRUE(pc.run({}, "3F8 4 2400 e 7 2").returned());
        const std::string& report =
            c.fifo_size ? linea_test::fifo_present : linea_test::fifo_absent;
        EXPECT_EQ(pc.console(),
                  linea_test::banner + linea_test::key_help("3F8,4,2400,E,7,2") + report)
            << c.name;
    }
}

TEST(terminal, ctrl_c_and_ctrl_break_send_03h_and_the_run_goes_on) {
    terminal_pc pc;
    pc.m.keys.push_at(ms(300), vpc::key_ctrl_c);
    pc.m.ctrl_break_at(ms(350));
    pc.m.keys.push_at(ms(400), "x" + vpc::key_end);
    vpc::run_result r = pc.run();
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(vpc::hex(pc.wire()), vpc::hex("\x03\x03x"));
    EXPECT_EQ(pc.console(), opening);
}

TEST(terminal, a_ctrl_break_while_the_port_comes_up_is_harmless) {
    terminal_pc pc;
    pc.m.ctrl_break_at(ms(50)); // during the first settle
    pc.m.keys.push_at(ms(300), vpc::key_end);
    vpc::run_result r = pc.run();
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(pc.wire(), "\x03");
}

} // namespace

namespace {

// Standard output kept whole, with the machine's record off (a minute of a stream).
class kept_console : public vpc::console_device {
  public:
    kept_console(bool device, std::string& out) : device_(device), out_(out) {}
    void write(const uint8_t* bytes, size_t n) override {
        out_.append(reinterpret_cast<const char*>(bytes), n);
    }
    bool is_device() const override { return device_; }

  private:
    bool device_;
    std::string& out_;
};

struct paste_case {
    const char* name;
    uint32_t baud;
    bool redirected;
};

class keys_at_the_line_rate : public ::testing::TestWithParam<paste_case> {};

// A minute of keys as fast as the line takes them (a paste, keys piped in) while a stream
// comes in at the same rate: every received byte is shown, in order, and every key goes out.
// The keyboard still comes first below the ring's high-water mark; above it, the bytes
// beyond the mark go first, so the ring never overflows.
TEST_P(keys_at_the_line_rate, lose_no_received_byte) {
    const paste_case& c = GetParam();
    terminal_pc pc;
    pc.m.set_recording(false);
    pc.m.limit.calls *= 10; // a minute of a loop that never waits
    std::string out;
    pc.m.set_console(std::make_unique<kept_console>(!c.redirected, out));
    const size_t count = c.baud / 10 * 60; // a minute of 8N1 characters
    std::string stream, keys;
    uint32_t x = 2463534242u;
    while (stream.size() < count) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        char b = static_cast<char>(x);
        if (b != '\n') stream += b; // LF would be shown as CR LF
        keys += static_cast<char>('a' + x % 26);
    }
    pc.peer.send_at(ms(300), stream);
    pc.m.keys.push_at(ms(300), keys);
    // END once the stream is in and the keys are out: what the ring holds then is shown.
    pc.m.keys.push_at(vpc::sec(67), vpc::key_end);
    std::string line = "3f8 4 " + std::to_string(c.baud) + " n 8 1";
    vpc::run_result r = pc.run({}, line);
    ASSERT_TRUE(r.returned()) << r;
    size_t start = out.find("ENABLED\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    std::string shown = out.substr(start + 11);
    size_t same = 0;
    while (same < shown.size() && same < stream.size() && shown[same] == stream[same])
        ++same;
    EXPECT_EQ(same, stream.size()) << "shown " << shown.size() << " of " << stream.size()
                                   << " bytes, the first difference at " << same;
    EXPECT_EQ(shown.size(), stream.size());
    std::string heard = pc.peer.heard_bytes();
    EXPECT_EQ(heard.size(), keys.size());
    EXPECT_TRUE(heard == keys) << "the keys went out in order";
}

INSTANTIATE_TEST_SUITE_P(terminal, keys_at_the_line_rate,
                         ::testing::Values(paste_case{"screen_9600", 9600, false},
                                           paste_case{"screen_38400", 38400, false},
                                           paste_case{"redirected_38400", 38400, true}),
                         [](const ::testing::TestParamInfo<paste_case>& i) {
                             return i.param.name;
                         });

} // namespace
