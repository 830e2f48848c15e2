// The fault table on the virtual PC: a transmitter that never empties, a wrong IRQ line,
// no UART at the address, storms of Ctrl-Break and Ctrl-C, a received stream far beyond
// the ring, a script that cannot be read midway, a read error that clears. Every run must
// end, and leave every vector and both mask registers as it found them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vpc/vpc.h"
#include "terminal_fixture.h"

namespace {

using linea_test::banner;
using linea_test::fifo_absent;
using linea_test::fifo_present;
using linea_test::key_help;
using linea_test::machine_state;
using linea_test::opening;
using linea_test::terminal_pc;
using linea_test::vectors_into_the_program;
using vpc::ms;

// Ends, status 0, the machine as found.
void expect_clean_end(const vpc::machine& m, const vpc::run_result& r, const machine_state& before,
                      int16_t status = 0) {
    ASSERT_TRUE(r.returned()) << r << m.rec().tail();
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(before.changes_to(machine_state(m)), "");
    EXPECT_EQ(vectors_into_the_program(m), "");
    EXPECT_EQ(m.open_handles(), 0u);
}

TEST(fault, a_transmitter_that_never_empties_holds_no_key_and_no_script_for_long) {
    // Each byte waits its bounded time (50 ms at 9600 baud) and is dropped.
    struct {
        const char* what;
        std::vector<std::string> extra;
        size_t bytes; // sent into the jammed transmitter
    } cases[] = {{"keys then END", {}, 3}, {"a script with X", {"S.SET", "X"}, 10}};
    for (const auto& c : cases) {
        terminal_pc pc;
        pc.u.jam_transmitter();
        pc.m.files.add("S.SET", "0123456789");
        pc.m.keys.push_at(ms(300), "abc");
        pc.m.keys.push_at(ms(310), vpc::key_end);
        machine_state before(pc.m);
        vpc::run_result r = pc.run(c.extra);
        expect_clean_end(pc.m, r, before);
        EXPECT_EQ(pc.wire(), "") << c.what;
        // Set-up and the closing wait take 200 ms, the loop starts at 300 ms at the latest.
        EXPECT_LT(pc.m.now(), ms(310) + ms(100) + ms(60) * c.bytes + ms(50)) << c.what;
    }
}

TEST(fault, a_wrong_irq_line_sends_but_receives_nothing_and_ends_cleanly) {
    // The card's jumper says IRQ 3; linea is told IRQ 4 (and the card's line stays masked).
    vpc::machine m;
    vpc::scripted_peer& peer = m.add_uart(0x3F8, 3).connect_peer();
    m.files.add("S.SET", "AT\r");
    peer.send_at(ms(150), "never shown");
    m.keys.push_at(ms(400), "xy" + vpc::key_end);
    machine_state before(m);
    vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "9600", "n", "8", "1", "S.SET"});
    expect_clean_end(m, r, before);
    EXPECT_EQ(m.rec().wire_bytes(0x3F8), "AT\rxy");
    EXPECT_EQ(m.console_bytes(), opening);
    EXPECT_EQ(m.rec().interrupts_on(0x0B), 0u);
}

TEST(fault, no_uart_at_the_address_reports_no_fifo_and_ends_cleanly) {
    vpc::machine m; // nothing at 300h: the bus reads FFh there
    m.files.add("S.SET", "AT\r@D0\r@P50\rATZ\r");
    m.keys.push_at(ms(300), "typed" + vpc::key_alt_d + vpc::key_end);
    machine_state before(m);
    vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "300", "4", "9600", "n", "8", "1", "S.SET"});
    expect_clean_end(m, r, before);
    EXPECT_EQ(m.console_bytes(), banner + key_help("300,4,9600,N,8,1") + fifo_absent);
    EXPECT_LT(m.now(), ms(700));
}

// Ctrl-Break and Ctrl-C, many of them, while the script runs and while the loop runs: each
// one sends 03h, and every byte of the script, every key and every received byte still
// arrives.
TEST(fault, a_storm_of_ctrl_break_and_ctrl_c_sends_03h_for_each_and_loses_nothing) {
    for (vpc::chip type : {vpc::chip::ns16550a, vpc::chip::ns8250}) {
        terminal_pc pc(type);
        std::string script;
        for (int i = 0; i < 40; ++i)
            script += static_cast<char>('A' + i % 26);
        pc.m.files.add("S.SET", script + "@P300\r" + script);
        std::string typed;
        unsigned storm = 0;
        // During the script (it starts at about 100 ms): Ctrl-Break only, as DOS looks for
        // Ctrl-C only when the loop asks for keys.
        for (vpc::vtime t = ms(105); t < ms(420); t += ms(7), ++storm)
            pc.m.ctrl_break_at(t);
        // During the loop: Ctrl-C typed between keys, and Ctrl-Break beside them.
        vpc::vtime t = ms(600);
        for (int i = 0; i < 30; ++i, t += ms(9)) {
            std::string key(1, static_cast<char>('a' + i % 26));
            typed += key;
            pc.m.keys.push_at(t, key + vpc::key_ctrl_c);
            pc.m.ctrl_break_at(t + ms(4));
            storm += 2;
        }
        pc.m.keys.push_at(t + ms(50), vpc::key_end);
        std::string received;
        for (int i = 0; i < 600; ++i)
            received += static_cast<char>('0' + i % 10);
        pc.peer.send_at(ms(110), received.substr(0, 300));
        pc.peer.send_at(ms(600), received.substr(300));
        machine_state before(pc.m);
        vpc::run_result r = pc.run({"S.SET"}, "3f8 4 38400 n 8 1");
        expect_clean_end(pc.m, r, before);
        std::string wire = pc.wire();
        size_t breaks = static_cast<size_t>(std::count(wire.begin(), wire.end(), '\x03'));
        wire.erase(std::remove(wire.begin(), wire.end(), '\x03'), wire.end());
        EXPECT_EQ(breaks, storm) << vpc::chip_info(type).name;
        EXPECT_EQ(wire, script + script + typed) << vpc::chip_info(type).name;
        const std::string& report = type == vpc::chip::ns16550a ? fifo_present : fifo_absent;
        EXPECT_EQ(pc.console(), banner + key_help("3F8,4,38400,N,8,1") + report + received)
            << vpc::chip_info(type).name;
    }
}

TEST(fault, a_stream_far_beyond_the_ring_keeps_the_first_32766_bytes) {
    terminal_pc pc;
    std::string stream;
    for (int i = 0; i < 100000; ++i) {
        char c = static_cast<char>(i * 7 + i / 256);
        stream += c == '\n' ? 'n' : c;
    }
    // 100,000 bytes at 38400 baud take 26 s; the script's pause lasts 30 s, so the ring
    // fills with nobody draining it.
    pc.m.files.add("S.SET", "@P30000\r");
    pc.m.before_port(0x3FC, vpc::access::write,
                     [&](vpc::machine& m) { pc.peer.send_at(m.now() + ms(150), stream); });
    machine_state before(pc.m);
    vpc::run_result r = pc.run({"S.SET", "X"}, "3f8 4 38400 n 8 1");
    expect_clean_end(pc.m, r, before);
    std::string shown = pc.console().substr(banner.size() + key_help("3F8,4,38400,N,8,1").size() +
                                            fifo_present.size());
    EXPECT_EQ(shown.size(), 32766u);
    EXPECT_TRUE(shown == stream.substr(0, 32766)) << "the first bytes, in order";
    EXPECT_EQ(pc.peer.pending(), 0u);
}

TEST(fault, a_script_that_cannot_be_read_midway_ends_there_and_the_run_goes_on) {
    // A command whose number ends the first 512-byte block: the read of the next block
    // fails while the number is scanned, and the script is over there.
    std::string body;
    for (int i = 0; i < 509; ++i)
        body += static_cast<char>('a' + i % 26);
    body += "@D0";
    for (int i = 0; i < 988; ++i)
        body += static_cast<char>('A' + i % 26);
    struct {
        const char* what;
        unsigned errors; // how many reads fail before the disk reads again
    } cases[] = {{"an error that stays", vpc::memory_disk::forever},
                 // After one failed read every read gives the end, even though the disk
                 // would read again: no byte after the gap is sent.
                 {"an error that clears", 1}};
    for (const auto& c : cases) {
        terminal_pc pc;
        pc.m.files.add("S.SET", body);
        pc.m.files.read_error_at("S.SET", 600, c.errors);
        pc.m.keys.push_at(ms(500), "k" + vpc::key_end);
        machine_state before(pc.m);
        vpc::run_result r = pc.run({"S.SET"}, "3f8 4 38400 n 8 1");
        expect_clean_end(pc.m, r, before);
        EXPECT_EQ(pc.wire(), body.substr(0, 509) + "k") << c.what;
        EXPECT_EQ(pc.mcr_after_open(), (std::vector<uint8_t>{0x0B, 0x0A})) << c.what;
    }
}

} // namespace
