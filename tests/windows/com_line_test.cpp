// A COM port as a card's line (platform/windows/com_line.cpp): a port that goes away is
// looked for again on a timer and comes back with the card's settings; one wired `once`
// stays away.
#include <gtest/gtest.h>

#include "platform/host/lines/kinds.h"
#include "platform/windows/wait_loop.h"
#include "platform/windows/windows_lines.h"
#include "tests/windows/comm_fake.h"

namespace {

using vpc::vtime;

struct com_line_test : ::testing::Test {
    wintest::fake_comm comm;
    win::wait_loop loop;
    std::unique_ptr<vpc::serial_line> line;

    void make(bool once) {
        host::line_request r;
        r.addr = 0x3F8;
        r.irq = 4;
        r.card = "3F8h";
        r.text = "COM3";
        r.loop = &loop;
        r.once = once;
        std::string error;
        line = win::make_com_on(comm, r, error);
        ASSERT_TRUE(line) << error;
        line->card_touched(0);
        ASSERT_EQ(comm.opens, 1);
        vpc::line_format f;
        f.divisor = 3;
        f.data_bits = 7;
        f.parity = 'E';
        line->format_changed(0, f);
    }
    // The port fails as a pulled adapter's does, and is not there for now.
    void pull_out() {
        comm.write_error = ERROR_GEN_FAILURE;
        comm.open_error = ERROR_FILE_NOT_FOUND;
        vpc::wire_char c;
        c.byte = 'x';
        line->transmitted(c);
        loop.wait_until(loop.now() + vpc::ms(20));
    }
    void run_for(vtime t) {
        vtime end = loop.now() + t;
        while (loop.now() < end)
            loop.wait_until(end);
    }
    std::string last_state() {
        std::string s;
        for (const auto& l : comm.log_copy())
            if (l.compare(0, 6, "state ") == 0) s = l;
        return s;
    }
};

TEST_F(com_line_test, APortThatWentAwayComesBackWithTheCardsSettings) {
    make(false);
    pull_out();
    EXPECT_EQ(comm.closes, 1);
    run_for(vpc::ms(700));
    EXPECT_GE(std::count(comm.log.begin(), comm.log.end(), "open \\\\.\\COM3"), 2)
        << "looked for again on the timer";
    EXPECT_EQ(comm.opens, 1);
    comm.write_error = 0;
    comm.open_error = 0;
    comm.dcb.BaudRate = 1200; // as another adapter would come
    comm.dcb.ByteSize = 8;
    comm.dcb.Parity = NOPARITY;
    run_for(vpc::ms(700));
    EXPECT_EQ(comm.opens, 2);
    EXPECT_EQ(last_state(), "state 38400 7E1");
}

TEST_F(com_line_test, APortWiredOnceStaysAway) {
    make(true);
    pull_out();
    comm.write_error = 0;
    comm.open_error = 0;
    run_for(vpc::ms(700));
    EXPECT_EQ(comm.opens, 1);
    EXPECT_EQ(std::count(comm.log.begin(), comm.log.end(), "open \\\\.\\COM3"), 1);
}

// Windows names its devices in any case: a COM port typed in small letters is the port,
// and what is not a COM port in any case stays refused, named as it was typed.
TEST(ComLineNames, APortIsNamedInAnyCase) {
    struct {
        const char* text;
        bool made;
        const char* said; // part of the message for a text refused
    } cases[] = {
        {"COM3", true, ""},
        {"com3", true, ""},
        {"Com3", true, ""},
        {"cOM255", true, ""},
        {"\\\\.\\COM12", true, ""},
        {"\\\\.\\com12", true, ""},
        {"com0", false, "a COM port is named COM and its number"},
        {"com", false, "a COM port is named COM and its number"},
        {"cam3", false, "'cam3' is no line linea knows"},
        {"LOOPBACK", false, "'LOOPBACK' is no line linea knows"},
        {"TCP:127.0.0.1:7000", false, "'TCP:127.0.0.1:7000' is no line linea knows"},
    };
    win::wait_loop loop;
    for (const auto& c : cases) {
        host::line_request r;
        r.addr = 0x3F8;
        r.irq = 4;
        r.card = "3F8h";
        r.text = c.text;
        r.loop = &loop;
        std::string error;
        std::unique_ptr<vpc::serial_line> line = host::make_line(r, error);
        EXPECT_EQ(line != nullptr, c.made) << c.text << ": " << error;
        if (!c.made) {
            EXPECT_NE(error.find(c.said), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST_F(com_line_test, APortInSmallLettersOpensAsTyped) {
    host::line_request r;
    r.addr = 0x3F8;
    r.irq = 4;
    r.card = "3F8h";
    r.text = "com3";
    r.loop = &loop;
    std::string error;
    line = win::make_com_on(comm, r, error);
    ASSERT_TRUE(line) << error;
    line->card_touched(0);
    EXPECT_EQ(comm.opens, 1);
    EXPECT_EQ(std::count(comm.log.begin(), comm.log.end(), "open \\\\.\\com3"), 1);
}

} // namespace
