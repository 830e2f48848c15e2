// The COM line's port (platform/windows/com_port.h) against a port the test plays.
#include "platform/windows/com_port.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/windows/comm_fake.h"

namespace {

using win::com_port;
using wintest::fake_comm;

// The port's owner as the test plays it: it keeps what the port reports for the checks to read.
// room() tells the port how many more characters it may hand over. The test alone raises that
// figure.
struct owner : com_port::owner {
    size_t room_left = 4096;
    std::vector<vpc::line_char> got;
    vpc::modem_inputs in;
    int inputs_told = 0;
    std::string lost_what;
    DWORD lost_error = 0;
    int takes_nothing_told = 0;

    size_t room() const override { return room_left; }
    void received(const vpc::line_char* c, size_t n) override {
        got.insert(got.end(), c, c + n);
        // Clamped at zero: room_left is unsigned, and a plain subtraction of a larger n would wrap
        // to a huge room.
        room_left -= std::min(room_left, n);
    }
    void inputs_now(const vpc::modem_inputs& i) override {
        in = i;
        ++inputs_told;
    }
    void lost(const std::string& what, DWORD error) override {
        lost_what = what;
        lost_error = error;
    }
    void takes_nothing() override { ++takes_nothing_told; }
    std::string bytes() const {
        std::string s;
        for (const auto& c : got)
            s += static_cast<char>(c.byte);
        return s;
    }
};

// The divisor divides 115200, so 12 gives 9600 baud and 384 gives 300. Stop bits are counted in
// halves: 2 is one stop bit, 3 is one and a half, 4 is two.
vpc::line_format format(uint16_t divisor, uint8_t bits, char parity, uint8_t stop_halves) {
    vpc::line_format f;
    f.divisor = divisor;
    f.data_bits = bits;
    f.parity = parity;
    f.stop_halves = stop_halves;
    return f;
}

// The port is built from comm and o, so both must stay declared before it: members are built in
// this order and destroyed in reverse.
struct port_test : ::testing::Test {
    fake_comm comm;
    owner o;
    com_port port{comm, o, "COM3"};

    // A failed ASSERT here leaves just this helper; the calling test's body goes on to its next
    // line.
    void open() {
        DWORD error = 0;
        std::string what;
        ASSERT_TRUE(port.open(error, what)) << what << " " << error;
    }
    void send(const std::string& s) {
        for (char c : s)
            port.send(static_cast<uint8_t>(c), false);
    }
    // The wait loop's turns until `done` or 2 s: send_held, the wait on the port's handles,
    // handle.
    template <class F> bool turn_until(F done, int turns = 200) {
        // Each turn waits 10 ms at most, so 200 turns make the 2 s. `done` is asked before each
        // turn and once more after the loop, so what the last turn brought still counts.
        for (int i = 0; i < turns && !done(); ++i) {
            port.send_held();
            std::vector<HANDLE> hs;
            port.add_waits(hs, true);
            if (!hs.empty())
                WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), FALSE, 10);
            else
                Sleep(1);
            // Runs after a timeout as well as after a signalled handle: the port is not told which
            // it was and has to find out for itself what has completed.
            port.handle(0);
        }
        return done();
    }
    // A few turns with nothing to wait for from the test (what should not happen yet).
    void idle() {
        // The condition is never true, so the full 20 turns run, about 200 ms when nothing wakes
        // them.
        turn_until([] { return false; }, 20);
    }
    // Compares whole entries, so "write x" does not match "write xy": a test has to know how the
    // port groups its bytes into writes.
    bool logged(const std::string& s) {
        auto log = comm.log_copy();
        return std::find(log.begin(), log.end(), s) != log.end();
    }
    // Where s stands in the log, or -1.
    int at(const std::string& s) {
        // Gives the first place only, so a test that repeats an exchange must empty the log
        // between rounds. The -1 sorts before every real place.
        auto log = comm.log_copy();
        auto it = std::find(log.begin(), log.end(), s);
        return it == log.end() ? -1 : static_cast<int>(it - log.begin());
    }
};

TEST(ComPort, DcbForEachFormat) {
    struct {
        vpc::line_format f;
        DWORD rate;
        BYTE bits, parity, stop;
    } cases[] = {
        {format(12, 8, 'N', 2), 9600, 8, NOPARITY, ONESTOPBIT},
        {format(3, 7, 'E', 2), 38400, 7, EVENPARITY, ONESTOPBIT},
        {format(1, 8, 'O', 4), 115200, 8, ODDPARITY, TWOSTOPBITS},
        {format(384, 5, 'M', 3), 300, 5, MARKPARITY, ONE5STOPBITS},
        {format(96, 6, 'S', 2), 1200, 6, SPACEPARITY, ONESTOPBIT},
        {format(2, 8, 'N', 2), 57600, 8, NOPARITY, ONESTOPBIT},
        {format(7, 8, 'N', 2), 19200, 8, NOPARITY, ONESTOPBIT}, // 16457 baud: 19200 nearest
        {format(0, 8, 'N', 2), 50, 8, NOPARITY, ONESTOPBIT},    // divisor 0 is 65536
    };
    DCB base{};
    // The base has the flow control and error handling switched on, so the checks below show that
    // dcb_for clears them, not that they happened to be zero.
    base.fOutxCtsFlow = base.fOutxDsrFlow = base.fOutX = base.fInX = TRUE;
    base.fAbortOnError = base.fErrorChar = base.fNull = TRUE;
    base.fDtrControl = DTR_CONTROL_HANDSHAKE;
    base.fRtsControl = RTS_CONTROL_TOGGLE;
    for (const auto& c : cases) {
        // -1 means the program has not set that line yet. Both then come out enabled, in place of
        // the base's handshake and toggle; 0 and 1 below force DTR off and RTS on.
        DCB d = win::dcb_for(base, c.f, -1, -1);
        SCOPED_TRACE(c.f.text());
        EXPECT_EQ(d.BaudRate, c.rate);
        EXPECT_EQ(d.ByteSize, c.bits);
        EXPECT_EQ(d.Parity, c.parity);
        EXPECT_EQ(d.StopBits, c.stop);
        EXPECT_EQ(d.fParity != 0, c.parity != NOPARITY);
        EXPECT_FALSE(d.fOutxCtsFlow || d.fOutxDsrFlow || d.fOutX || d.fInX);
        EXPECT_FALSE(d.fAbortOnError || d.fErrorChar || d.fNull);
        EXPECT_TRUE(d.fBinary);
        EXPECT_EQ(d.fDtrControl, DWORD(DTR_CONTROL_ENABLE));
        EXPECT_EQ(d.fRtsControl, DWORD(RTS_CONTROL_ENABLE));
    }
    DCB held = win::dcb_for(base, format(12, 8, 'N', 2), 0, 1);
    EXPECT_EQ(held.fDtrControl, DWORD(DTR_CONTROL_DISABLE));
    EXPECT_EQ(held.fRtsControl, DWORD(RTS_CONTROL_ENABLE));
}

// A port name is COM in either case and a number from 1 without leading zeros, with or without the
// device prefix. device_name keeps the letters as typed and adds the prefix if it is not there;
// Windows needs it from COM10 up.
TEST(ComPort, PortNames) {
    struct {
        const char* text;
        bool port;
        const char* device;
    } cases[] = {
        {"COM1", true, "\\\\.\\COM1"},
        {"com12", true, "\\\\.\\com12"},
        {"\\\\.\\COM255", true, "\\\\.\\COM255"},
        {"COM0", false, ""},
        {"COM", false, ""},
        {"COM1x", false, ""},
        {"COM01", false, ""},
        {"LPT1", false, ""},
        {"/dev/ttyS0", false, ""},
        {"tcp:COM1", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::is_com_port(c.text), c.port) << c.text;
        if (c.port) {
            EXPECT_EQ(win::device_name(c.text), c.device);
        }
    }
}

TEST(ComPort, ReasonsNameWhatMendsThem) {
    std::string gone = win::port_reason(ERROR_FILE_NOT_FOUND, {"COM1", "COM4"});
    EXPECT_NE(gone.find("the COM ports Windows lists now: COM1, COM4"), std::string::npos) << gone;
    EXPECT_NE(win::port_reason(ERROR_FILE_NOT_FOUND, {}).find("Windows lists no COM port"),
              std::string::npos);
    EXPECT_NE(win::port_reason(ERROR_ACCESS_DENIED, {}).find("another program has it open"),
              std::string::npos);
    // The reason has to stay on one line.
    EXPECT_EQ(win::port_reason(ERROR_ACCESS_DENIED, {}).find('\n'), std::string::npos);
}

TEST_F(port_test, OpenPutsTheCardsSettingsOn) {
    port.set_format(format(3, 7, 'E', 2)); // before the open: it goes on at the open
    open();
    EXPECT_TRUE(logged("open \\\\.\\COM3"));
    EXPECT_EQ(fake_comm::describe(comm.dcb), "38400 7E1");
    // The fake starts out with CTS flow control on, so this was cleared by the open.
    EXPECT_FALSE(comm.dcb.fOutxCtsFlow);
    // The port's own DTR stays until the program sets it; its handshake is a level now.
    EXPECT_EQ(comm.dcb.fDtrControl, DWORD(DTR_CONTROL_ENABLE));
    EXPECT_FALSE(logged("SETDTR") || logged("CLRDTR"));
    // A read returns once a byte is there; a write waits for the port.
    EXPECT_EQ(comm.timeouts.ReadIntervalTimeout, MAXDWORD);
    // Win32 gives this combination a meaning of its own: with the interval and the multiplier both
    // MAXDWORD and a constant in between, a read returns at once with what is there, or else waits
    // up to the constant for the first byte.
    EXPECT_EQ(comm.timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(comm.timeouts.ReadTotalTimeoutConstant, com_port::read_wait_ms);
    EXPECT_EQ(comm.timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_TRUE(comm.mask & EV_CTS);
    EXPECT_TRUE(comm.mask & EV_BREAK);
}

// The values expected after the close are those the fake's constructor sets: 1200 baud, CTS flow
// control, 50 and 100 ms. DTR and RTS are the exception and keep the levels from set_outputs,
// whose arguments are DTR, then RTS.
TEST_F(port_test, CloseGivesTheSettingsBackButDtrAndRts) {
    open();
    port.set_format(format(1, 8, 'N', 2));
    port.set_outputs(false, true);
    EXPECT_EQ(comm.dcb.BaudRate, 115200u);
    port.close();
    EXPECT_EQ(comm.closes, 1);
    EXPECT_EQ(comm.dcb.BaudRate, 1200u);
    EXPECT_TRUE(comm.dcb.fOutxCtsFlow);
    EXPECT_EQ(comm.dcb.fDtrControl, DWORD(DTR_CONTROL_DISABLE)); // as the program left it
    EXPECT_EQ(comm.dcb.fRtsControl, DWORD(RTS_CONTROL_ENABLE));
    EXPECT_EQ(comm.timeouts.ReadIntervalTimeout, 50u);
    EXPECT_EQ(comm.timeouts.WriteTotalTimeoutConstant, 100u);
}

// Setting a DCB also sets DTR and RTS, so a new format must carry the program's levels along; with
// the default of enabled it would raise both lines again.
TEST_F(port_test, AFormatChangeKeepsTheProgramsDtr) {
    open();
    port.set_outputs(false, false);
    port.set_format(format(6, 8, 'N', 2));
    EXPECT_EQ(comm.dcb.fDtrControl, DWORD(DTR_CONTROL_DISABLE));
    EXPECT_EQ(comm.dcb.fRtsControl, DWORD(RTS_CONTROL_DISABLE));
}

// Two gates stand between the bytes and the change: the write has to complete, then the drain has
// to return. The test opens them one at a time and looks for CLRDTR after each.
TEST_F(port_test, DtrWaitsUntilTheBytesBeforeItHaveLeft) {
    open();
    comm.writes_wait = true;
    // flush() blocks while held, yet the turns in idle() must go on, so the drain cannot run on
    // the loop's own thread.
    comm.hold_flush(true);
    send("AT\r");
    port.send_held();
    port.set_outputs(false, true); // hangs up once the command is out
    send("x");
    port.send_held();
    port.handle(0);
    EXPECT_FALSE(logged("CLRDTR")) << "before the write completed";
    comm.complete_write();
    // From here writes complete at once. Otherwise "x" would stay under way and never reach the
    // log, as the fake logs a waiting write when it completes.
    comm.writes_wait = false;
    idle(); // the drain waits for the transmitter
    EXPECT_FALSE(logged("CLRDTR")) << "while the transmitter still sends";
    // The fake records bytes as soon as they are handed to it, before the write completes, so this
    // shows that "x" has not even been given to the driver.
    EXPECT_EQ(comm.written(), "AT\r");
    comm.hold_flush(false);
    ASSERT_TRUE(turn_until([&] { return logged("write x"); }));
    EXPECT_LT(at("write AT\r"), at("flush"));
    EXPECT_LT(at("flush"), at("CLRDTR"));
    EXPECT_LT(at("CLRDTR"), at("write x"));
    EXPECT_EQ(port.waiting_changes(), 0u);
}

// What a 16550 may still send once its driver let go of the last byte: 16 bytes in the FIFO
// and one in the shift register, each frame a start bit, the data, parity and stop bits.
TEST(ComPort, TheTransmittersLastBytesTakeSeventeenFrames) {
    struct {
        DWORD rate;
        BYTE bits, parity, stop;
        // Start, data, parity and stop bits added up: 7E2 is 1 + 7 + 1 + 2 = 11, and 5 data bits
        // with one and a half stop bits are 1 + 5 + 1.5 = 7.5.
        double frame_bits;
    } cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, 10},      {300, 7, EVENPARITY, TWOSTOPBITS, 11},
        {115200, 5, NOPARITY, ONE5STOPBITS, 7.5}, {1200, 8, MARKPARITY, ONESTOPBIT, 11},
        {0, 8, NOPARITY, ONESTOPBIT, 10}, // no rate said: the slowest, 50
    };
    for (const auto& c : cases) {
        DCB d{};
        d.BaudRate = c.rate;
        d.ByteSize = c.bits;
        d.Parity = c.parity;
        d.StopBits = c.stop;
        double want = 17 * c.frame_bits / (c.rate ? c.rate : 50) * 1e7; // in 100 ns
        LONGLONG got = win::transmitter_time(d);
        // The time is rounded up to whole units of 100 ns, never down, so the wait is not short.
        // At 9600 8N1, 17 * 10 / 9600 s is 177083.3 units, which must come out as 177084.
        EXPECT_GE(got, want) << c.rate;
        EXPECT_LT(got, want + 1) << c.rate;
    }
}

// After the drain the change waits for the transmitter's last bytes at the port's rate, on
// the port's timer (the loop's turns go on meanwhile), and the bytes after it wait behind it.
TEST_F(port_test, AChangeWaitsForTheTransmittersLastBytesAtThePortsRate) {
    struct {
        vpc::line_format f;
        double ms; // 17 frames
    } cases[] = {
        {format(384, 8, 'N', 2), 17 * 10 * 1000.0 / 300}, // 300 8N1: 567 ms
        {format(96, 7, 'E', 4), 17 * 11 * 1000.0 / 1200}, // 1200 7E2: 156 ms
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f.text());
        port.set_format(c.f);
        // Emptied so that logged() and at() see this case alone; the case before ended with no
        // change waiting and no byte held.
        comm.log.clear();
        comm.hold_flush(true);
        send("ATH\r");
        port.send_held();
        port.set_outputs(false, true);
        send("x");
        ASSERT_TRUE(turn_until([&] { return logged("write ATH\r"); }));
        idle();
        EXPECT_FALSE(logged("CLRDTR")) << "before the drain";
        comm.hold_flush(false);
        ASSERT_TRUE(turn_until([&] { return logged("flush"); }));
        // Read once the flush has been seen in the log, a little after the port could start its
        // timer. The time measured from here can come out slightly short, hence the 1 ms allowed
        // below.
        auto drained = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             drained)
                .count();
        };
        double early = 0;
        int turns = 0;
        // The extra 3 s bound the loop, so a change that never comes fails the test instead of
        // hanging it.
        while (!logged("CLRDTR") && since() < c.ms + 3000) {
            turn_until([] { return false; }, 1);
            ++turns;
            // Overwritten each turn, so it ends as the last moment the change was still waiting.
            // At 1200 7E2 that must be 136 ms or later of the 156: the turns went on right up to
            // the change.
            if (!logged("CLRDTR")) early = since();
        }
        double applied = since();
        EXPECT_TRUE(logged("CLRDTR"));
        EXPECT_GE(applied, c.ms - 1) << "applied before the transmitter's last bytes left";
        // The loop's turns went on meanwhile (each waits 10 ms at most, or for the timer).
        EXPECT_GT(turns, 1);
        EXPECT_GE(early, c.ms - 20) << "the last turn that found it waiting";
        ASSERT_TRUE(turn_until([&] { return logged("write x"); }));
        EXPECT_LT(at("flush"), at("CLRDTR"));
        EXPECT_LT(at("CLRDTR"), at("write x"));
        port.set_outputs(true, true); // behind "x": it too waits, then the next case
        ASSERT_TRUE(turn_until([&] { return port.waiting_changes() == 0 && !port.held(); }));
    }
}

// No turn of the loop is run here: with nothing held, set_outputs itself makes the calls, and no
// drain is started.
TEST_F(port_test, AChangeWithNoBytesBeforeItGoesOnAtOnce) {
    open();
    port.set_outputs(true, false);
    EXPECT_TRUE(logged("SETDTR"));
    EXPECT_TRUE(logged("CLRRTS"));
    EXPECT_FALSE(logged("flush"));
}

// The break has no bytes of its own to wait for, but applied at once it would overtake the DTR
// change. Line changes keep the order in which they were made.
TEST_F(port_test, ABreakAfterAWaitingChangeWaitsBehindIt) {
    open();
    comm.hold_flush(true);
    send("+++");
    port.send_held();
    port.set_outputs(false, false);
    port.set_break(true);
    idle();
    EXPECT_FALSE(logged("SETBREAK"));
    comm.hold_flush(false);
    ASSERT_TRUE(turn_until([&] { return logged("SETBREAK"); }));
    EXPECT_LT(at("CLRDTR"), at("SETBREAK"));
}

TEST_F(port_test, AtTheEndWaitingChangesGoOn) {
    open();
    comm.hold_flush(true);
    send("ATH\r");
    port.send_held();
    port.set_outputs(false, false);
    turn_until([&] { return logged("write ATH\r"); });
    EXPECT_FALSE(logged("CLRDTR"));
    // Let go before the close, which has to see the drain through before it applies the change.
    comm.hold_flush(false);
    port.close();
    EXPECT_TRUE(logged("CLRDTR"));
    EXPECT_LT(at("flush"), at("CLRDTR"));
}

// The event names CTS alone, yet DCD must arrive too: the event only prompts a look, and the
// inputs are read together from the modem status.
TEST_F(port_test, ModemInputsFromTheirEvent) {
    open();
    comm.status = MS_CTS_ON | MS_RLSD_ON;
    comm.fire(EV_CTS);
    ASSERT_TRUE(turn_until([&] { return o.inputs_told > 0; }));
    EXPECT_TRUE(o.in.cts);
    EXPECT_TRUE(o.in.dcd);
    EXPECT_FALSE(o.in.dsr);
    EXPECT_FALSE(o.in.ri);
    comm.status = MS_DSR_ON | MS_RING_ON;
    port.poll(vpc::sec(1)); // looked at a few times a second in any case
    EXPECT_TRUE(o.in.dsr && o.in.ri && !o.in.cts);
    EXPECT_EQ(port.next_input_change(vpc::sec(1)), vpc::sec(1) + com_port::input_check);
}

// The fake refuses the modem calls with "not supported". The port takes that as a lack of lines,
// not as a loss: bytes still pass both ways, and there is no next look at the inputs to wake up
// for.
TEST_F(port_test, APortWithoutModemLinesIsNotFailing) {
    comm.modem_lines = false;
    comm.modem_events = false;
    open();
    port.set_outputs(false, false);
    port.poll(vpc::sec(1));
    send("ok");
    ASSERT_TRUE(turn_until([&] { return logged("write ok"); }));
    EXPECT_TRUE(port.is_open());
    EXPECT_EQ(o.lost_what, "");
    EXPECT_FALSE(port.has_modem_lines());
    EXPECT_EQ(port.next_input_change(0), vpc::never);
    comm.arrive("in");
    ASSERT_TRUE(turn_until([&] { return o.got.size() == 2; }));
    EXPECT_EQ(o.bytes(), "in");
}

// The driver's error flags cover a whole read without saying which byte they belong to, so they go
// on the last one: "AB" with a framing error marks B. A break is a 00h of its own, added unless
// the read already ends in one. An overrun marks nothing.
TEST_F(port_test, LineErrorsGoOntoTheBytes) {
    const uint8_t brk = vpc::lsr_bi | vpc::lsr_fe;
    struct {
        std::string rx;
        DWORD errors;
        std::vector<std::pair<uint8_t, uint8_t>> want;
    } cases[] = {
        {"AB", 0, {{'A', 0}, {'B', 0}}},
        {"AB", CE_FRAME, {{'A', 0}, {'B', vpc::lsr_fe}}},
        {"AB", CE_RXPARITY, {{'A', 0}, {'B', vpc::lsr_pe}}},
        {"A", CE_FRAME | CE_RXPARITY, {{'A', vpc::lsr_fe | vpc::lsr_pe}}},
        {"A", CE_BREAK | CE_FRAME, {{'A', 0}, {0, brk}}},
        {"", CE_BREAK, {{0, brk}}},
        {std::string("A\0", 2), CE_BREAK, {{'A', 0}, {0, brk}}}, // the break's own 00h
        {"A", CE_OVERRUN, {{'A', 0}}},
    };
    for (const auto& c : cases) {
        std::vector<vpc::line_char> chars;
        for (char b : c.rx)
            chars.push_back({0, static_cast<uint8_t>(b), 0});
        win::mark_errors(c.errors, chars, 0);
        std::vector<std::pair<uint8_t, uint8_t>> got;
        for (const auto& ch : chars)
            got.push_back({ch.byte, ch.errors});
        EXPECT_EQ(got, c.want) << c.rx.size() << " bytes, errors " << c.errors;
    }
}

TEST_F(port_test, ABreakFromThePortReachesTheCard) {
    open();
    // The length is given because the text holds a 00h, at which a plain literal would end.
    comm.arrive(std::string("Z\0", 2), CE_BREAK | CE_FRAME); // the 00h the driver gives
    ASSERT_TRUE(turn_until([&] { return o.got.size() >= 2; }));
    // Exactly two: a second 00h added for the break would make three.
    ASSERT_EQ(o.got.size(), 2u);
    EXPECT_EQ(o.got[0].byte, 'Z');
    EXPECT_EQ(o.got[0].errors, 0);
    EXPECT_EQ(o.got[1].byte, 0);
    EXPECT_EQ(o.got[1].errors, vpc::lsr_bi | vpc::lsr_fe);
}

TEST_F(port_test, ReadsNoMoreThanThereIsRoomFor) {
    open();
    // Set before the first turn, since a read is started for the wait and not by the open.
    o.room_left = 3;
    comm.arrive("abcdefgh");
    ASSERT_TRUE(turn_until([&] { return o.got.size() == 3; }));
    EXPECT_EQ(comm.rx, "defgh"); // the rest waits in the driver
    // The turns tell add_waits there is room even now, so it is the owner's room() at zero that
    // holds the next read back.
    idle();
    EXPECT_EQ(o.got.size(), 3u) << "read past the room";
    o.room_left = 100; // the UART took some: the rest comes without another event
    ASSERT_TRUE(turn_until([&] { return o.got.size() == 8; }));
    EXPECT_EQ(o.bytes(), "abcdefgh");
    for (DWORD n : comm.reads)
        EXPECT_LE(n, 100u);
}

TEST_F(port_test, NothingToWaitForWhenIdle) {
    open();
    std::vector<HANDLE> hs;
    port.add_waits(hs, false); // no room: no read, only the modem inputs' event
    ASSERT_EQ(hs.size(), 1u);
    // A timeout of zero just looks: a handle already signalled on an idle port would keep the loop
    // spinning.
    EXPECT_EQ(WaitForMultipleObjects(1, hs.data(), FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(comm.reads.empty());
    hs.clear();
    port.add_waits(hs, true); // and a read under way, which nothing has ended
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(WaitForMultipleObjects(2, hs.data(), FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Unlike the port without modem lines, this one can still tell its inputs when asked; just the
// wait for their event is refused. So polling is what brings CTS in.
TEST_F(port_test, APortWhoseEventWaitEndsAtOnceIsNotWaitedOnAgain) {
    comm.modem_events = false; // as wine's port on a pty: no WaitCommEvent
    open();
    std::vector<HANDLE> hs;
    port.add_waits(hs, false);
    EXPECT_TRUE(hs.empty()) << "a wait that would wake the loop for nothing";
    comm.status = MS_CTS_ON;
    port.poll(vpc::sec(1)); // the inputs are looked at all the same
    EXPECT_TRUE(o.in.cts);
}

TEST_F(port_test, PastTheBoundWhatTheCardSendsIsLost) {
    open();
    comm.writes_wait = true;
    // Ten more than the port holds: those ten are lost and the owner is told once, not for each
    // byte.
    send(std::string(com_port::most + 10, 'a'));
    EXPECT_EQ(o.takes_nothing_told, 1);
    port.send_held();
    send("bbb");
    EXPECT_EQ(o.takes_nothing_told, 1) << "said once while it loses";
    // Bytes in a write under way still count as held until it completes, so handing them to the
    // driver made no room for "bbb".
    EXPECT_EQ(port.held(), com_port::most);
    comm.complete_write();
    comm.writes_wait = false;
    ASSERT_TRUE(turn_until([&] { return port.held() == 0; }));
    send("c");
    ASSERT_TRUE(turn_until([&] { return port.held() == 0; }));
    EXPECT_EQ(comm.written(), std::string(com_port::most, 'a') + "c");
}

TEST_F(port_test, AChangeBehindTheBoundStaysInIt) {
    open();
    comm.hold_flush(true);
    send("a");
    port.send_held();
    port.set_outputs(false, false);
    send(std::string(com_port::most, 'b'));
    EXPECT_EQ(o.takes_nothing_told, 1);
    // Each call differs from the one before, and no byte is taken between them, so they can be
    // merged and the last levels win. Without that, a program toggling DTR would grow the queue
    // without end.
    for (int i = 0; i < 1000; ++i)
        port.set_outputs(i & 1, true); // merged past the bound: no growth
    EXPECT_LE(port.waiting_changes(), 3u);
    // flush() waits without a time limit, so it is let go before the fixture destroys the port.
    comm.hold_flush(false);
}

// The loss is told from within send_held, with no turn of handle() needed. The same port object
// can be opened again afterwards.
TEST_F(port_test, AWriteThatFailsLosesThePort) {
    open();
    comm.write_error = ERROR_GEN_FAILURE; // what a pulled USB adapter gives
    send("x");
    port.send_held();
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(o.lost_what, "writing");
    EXPECT_EQ(o.lost_error, static_cast<DWORD>(ERROR_GEN_FAILURE));
    comm.write_error = 0;
    DWORD error = 0;
    std::string what;
    ASSERT_TRUE(port.open(error, what)); // back: the card's settings again
    EXPECT_EQ(comm.opens, 2);
}

// A failed open gives its step and error back through the arguments.
TEST_F(port_test, AMissingPortSaysWhy) {
    comm.open_error = ERROR_FILE_NOT_FOUND;
    DWORD error = 0;
    std::string what;
    EXPECT_FALSE(port.open(error, what));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(what, "opening");
    EXPECT_FALSE(port.is_open());
}

// An invalid parameter means the driver cannot do this one format, so the port stays open. Another
// error counts as the loss of the port and goes to the owner.
TEST_F(port_test, ADriverThatRefusesAFormatGoesOn) {
    open();
    comm.refuse_state = ERROR_INVALID_PARAMETER;
    port.set_format(format(12, 5, 'M', 3));
    EXPECT_TRUE(port.is_open());
    comm.refuse_state = ERROR_GEN_FAILURE;
    port.set_format(format(12, 8, 'N', 2));
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(o.lost_what, "setting its speed and format");
}

} // namespace
