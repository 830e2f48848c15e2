// A run: the program's statics zero each time, its output recorded, and limits that stop
// a run that would never end.
#include <gtest/gtest.h>
#include <sstream>

#include "app/main.h"
#include "com/port.h"
#include "com/rx.h"
#include "com/tx.h"
#include "platform/dos_services.h"
#include "platform/vpc/vpc.h"

using namespace vpc;

namespace {

TEST(run, the_programs_statics_are_zero_at_the_start_of_every_run) {
    machine m;
    m.redirect_stdout();
    run_code(m, [] {
        driver.rx_head = 123;
        driver.rx_buffer[0x7FFE] = 0x55;
        driver.com_base = 0x3F8;
        program_name[0] = 'Q';
        driver.saved_break_vector = far_address{1, 2};
        console_choose_buffering();
        console_print("left in the buffer"); // never flushed
        return 0;
    });
    bool zero = false;
    run_code(m, [&] {
        zero = driver.rx_head == 0 && driver.rx_buffer[0x7FFE] == 0 && driver.com_base == 0 &&
               program_name[0] == 0 && driver.saved_break_vector.offset == 0 &&
               driver.saved_break_vector.segment == 0;
        console_choose_buffering();
        console_print("new");
        console_flush();
        return 0;
    });
    EXPECT_TRUE(zero);
    EXPECT_EQ(m.console_bytes(), "new") << "the first run's buffer is gone with its statics";
    EXPECT_TRUE(in_program_statics(&driver.rx_head));
    EXPECT_TRUE(in_program_statics(&driver.rx_buffer[0x7FFF]));
    EXPECT_TRUE(in_program_statics(program_name));
    EXPECT_FALSE(in_program_statics(&m));
    EXPECT_GE(program_statics_size(), 0x8000u);
}

// A run stopped from outside (a signal on the Linux host) still writes out the redirected
// block the program holds, as its end would have.
TEST(run, finish_output_writes_the_block_a_stopped_run_still_held) {
    machine m;
    m.redirect_stdout();
    m.at_time(ms(5), [](machine&) { throw run_stop(ending::host_stop, "stopped"); });
    run_result r = run_code(m, [] {
        console_choose_buffering();
        console_print("held in the block");
        for (;;)
            wait_ms(1);
        return 0;
    });
    EXPECT_EQ(r.how, ending::host_stop);
    EXPECT_EQ(m.console_bytes(), "") << "nothing was written before the stop";
    finish_output(m);
    EXPECT_EQ(m.console_bytes(), "held in the block");
    finish_output(m);
    EXPECT_EQ(m.console_bytes(), "held in the block") << "written once";
}

TEST(run, limits_stop_a_run_that_would_not_end) {
    struct {
        const char* what;
        std::function<int16_t()> body;
        ending how;
    } cases[] = {
        {"polling a port for ever",
         []() -> int16_t {
             for (;;)
                 port_in(0x3FD);
         },
         ending::call_limit},
        {"waiting for a key that never comes", [] { return static_cast<int16_t>(key_read()); },
         ending::time_limit},
        {"waiting for ever",
         []() -> int16_t {
             for (;;)
                 wait_ms(1000);
         },
         ending::time_limit},
        {"polling the keyboard for ever",
         []() -> int16_t {
             while (!key_ready()) {
             }
             return static_cast<int16_t>(0);
         },
         ending::call_limit},
    };
    for (const auto& c : cases) {
        machine m;
        m.limit.calls = 200000;
        m.limit.time = sec(30);
        m.keys.push_at(sec(3600), "k"); // too late
        run_result r = run_code(m, [&] {
            console_print("seen so far");
            return c.body();
        });
        EXPECT_EQ(r.how, c.how) << c.what << ": " << r;
        EXPECT_FALSE(r.why.empty());
        EXPECT_LE(m.now(), sec(31)) << c.what;
        EXPECT_EQ(m.console_bytes(), "seen so far") << "what was seen stays in the record";
    }
}

TEST(run, the_program_runs_and_its_output_is_recorded) {
    machine m;
    run_result first = run(m, {"C:\\DOS\\LINEA.COM"});
    EXPECT_TRUE(first.returned()) << first;
    EXPECT_EQ(first.status, 1) << "no arguments";
    std::string out = m.console_bytes();
    EXPECT_NE(out.find("LINEA"), std::string::npos) << out;
    ASSERT_EQ(m.rec().screen_clears.size(), 1u);
    EXPECT_EQ(m.rec().screen_clears[0].console_offset, 0u);
    // A second run on the same machine starts from zero statics and says the same.
    m.rec().clear();
    run_result second = run(m, {"C:\\DOS\\LINEA.COM"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(m.console_bytes(), out);
}

TEST(run, a_whole_terminal_run_on_a_16550a) {
    machine m;
    scripted_peer& peer = m.add_uart(0x3F8, 4, chip::ns16550a).connect_peer();
    peer.send_at(ms(400), "hello");
    m.keys.push_at(ms(300), "A");
    m.keys.push_at(ms(600), key_end);
    run_result r = run(m, {"C:\\LINEA.COM", "3F8", "4", "9600", "N", "8", "1"});
    ASSERT_TRUE(r.returned()) << r << "\n" << m.rec().tail();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(m.rec().wire_bytes(0x3F8), "A");
    EXPECT_EQ(peer.heard_bytes(), "A");
    EXPECT_NE(m.console_bytes().find("hello"), std::string::npos);
    bool raised = false;
    for (const auto& l : m.rec().mcr_levels(0x3F8))
        raised = raised || (l.dtr && l.rts);
    EXPECT_TRUE(raised);
    EXPECT_EQ(m.uart_at(0x3F8).format().text(), "9600 8N1");
    EXPECT_TRUE(m.vector_is_system(0x1B));
    EXPECT_TRUE(m.vector_is_system(0x23));
    EXPECT_EQ(m.pic_mask(0) & 0x10, 0x10) << "the line is masked again";
    EXPECT_GT(m.rec().interrupts_on(0x0C), 0u);
}

// A run scripted from inside, by hooks that run while the program polls: what they script
// comes at its time, as the same script written before the run does (the machine works out
// its next event once for many calls and must hear of what a hook adds).
std::string run_record(const std::function<void(machine&, scripted_peer&)>& script, chip type) {
    machine m;
    scripted_peer& peer = m.add_uart(0x3F8, 4, type).connect_peer();
    script(m, peer);
    run_result r = run(m, {"C:\\LINEA.COM", "3F8", "4", "9600", "N", "8", "1"});
    std::ostringstream out;
    out << r << "\n" << m.console_bytes() << "\n" << m.rec().wire_bytes(0x3F8) << "\n";
    for (const auto& a : m.rec().ports)
        out << a.time << " " << a.port << " " << int(a.value) << " " << a.write << "\n";
    for (const auto& i : m.rec().interrupts)
        out << i.time << " int " << int(i.vector) << "\n";
    return out.str();
}

class scripted_mid_run : public ::testing::TestWithParam<chip> {};

TEST_P(scripted_mid_run, a_hook_that_scripts_the_far_end_and_the_keys_is_heard_at_once) {
    auto bytes = [](machine& m, scripted_peer& peer) {
        peer.send_at(ms(400), "hello there");
        m.keys.push_at(ms(300), "AB");
        m.keys.push_at(ms(900), key_end);
        peer.on_receive = [](scripted_peer& p, const wire_char& c) {
            if (c.byte == 'B') p.send_at(c.end + us(50), "reply");
        };
    };
    std::string before = run_record(bytes, GetParam());
    ASSERT_NE(before.find("hello there"), std::string::npos) << before.substr(0, 400);
    ASSERT_NE(before.find("reply"), std::string::npos);
    // The same from a port hook early on, and from a time hook a little before it is due.
    std::string by_port = run_record(
        [&](machine& m, scripted_peer& peer) {
            // A read of the Interrupt Identification that changes nothing: no access around it
            // tells the machine.
            m.before_port(0x3FA, access::read, [&, &peer = peer](machine& pc) { bytes(pc, peer); });
        },
        GetParam());
    EXPECT_EQ(by_port, before);
    std::string by_time = run_record(
        [&](machine& m, scripted_peer& peer) {
            m.at_time(ms(250), [&, &peer = peer](machine& pc) { bytes(pc, peer); });
        },
        GetParam());
    EXPECT_EQ(by_time, before);
}

INSTANTIATE_TEST_SUITE_P(chips, scripted_mid_run,
                         ::testing::Values(chip::ns8250, chip::ns16450, chip::ns16550a),
                         [](const ::testing::TestParamInfo<chip>& i) {
                             return std::string("ns") + chip_info(i.param).name;
                         });

} // namespace
