// A card's divisor and line format as the termios of a serial device; a tty line on a pty
// whose changes of DTR and RTS wait behind bytes the device has not sent yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/lines/tty.h"
#include "platform/linux/poll_loop.h"

namespace {

// Builds one table row's format from plain ints. The stop length counts half bits, so 2 is one
// stop bit, 3 is one and a half and 4 is two.
vpc::line_format format(uint16_t divisor, int bits, char parity, int stop_halves) {
    vpc::line_format f;
    f.divisor = divisor;
    f.data_bits = static_cast<uint8_t>(bits);
    f.parity = parity;
    f.stop_halves = static_cast<uint8_t>(stop_halves);
    return f;
}

TEST(tty, line_format_to_termios) {
    // The bits a line format decides. The masked result is compared for equality, so a parity or
    // stop bit left over from the base settings fails a row just as a missing one does.
    const tcflag_t bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    struct {
        vpc::line_format f;
        tcflag_t cflag;
        // The speed expected for 115200 / divisor: 12 gives 9600 exactly, while 1047 gives about
        // 110.03 and must still land on B110.
        speed_t speed;
    } cases[] = {
        {format(12, 8, 'N', 2), CS8, B9600},
        {format(12, 7, 'E', 2), CS7 | PARENB, B9600},
        {format(12, 7, 'O', 4), CS7 | PARENB | PARODD | CSTOPB, B9600},
        {format(12, 8, 'E', 4), CS8 | PARENB | CSTOPB, B9600},
        {format(12, 5, 'N', 3), CS5 | CSTOPB, B9600}, // 1.5 stop bits: CSTOPB on a 5-bit frame
        {format(12, 6, 'M', 2), CS6 | PARENB | CMSPAR | PARODD, B9600},
        {format(12, 8, 'S', 2), CS8 | PARENB | CMSPAR, B9600},
        {format(384, 8, 'N', 2), CS8, B300},
        {format(96, 8, 'N', 2), CS8, B1200},
        {format(48, 8, 'N', 2), CS8, B2400},
        {format(24, 8, 'N', 2), CS8, B4800},
        {format(6, 8, 'N', 2), CS8, B19200},
        {format(3, 8, 'N', 2), CS8, B38400},
        {format(2, 8, 'N', 2), CS8, B57600},
        {format(1, 8, 'N', 2), CS8, B115200},
        {format(1047, 8, 'N', 2), CS8, B110},
        {format(5, 8, 'N', 2), CS8, B19200}, // 23040 baud: the nearest standard speed
        {format(0, 8, 'N', 2), CS8, B50},    // divisor 0 is 65536: 1.76 baud
    };
    termios base{};
    // The base starts with flags the result must not keep, so the checks below show them being
    // cleared. An 8N row, for example, has to lose this PARENB.
    base.c_cflag = CRTSCTS | CS5 | PARENB | HUPCL;
    base.c_iflag = IXON | IXOFF | ICRNL | IGNBRK;
    base.c_lflag = ICANON | ECHO | ISIG;
    base.c_oflag = OPOST | ONLCR;
    for (const auto& c : cases) {
        termios t = host::termios_for(base, c.f, true);
        EXPECT_EQ(t.c_cflag & bits, c.cflag) << c.f.text();
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.f.text();
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.f.text();
        // Without CLOCAL, a blocking open would wait for carrier.
        EXPECT_TRUE(t.c_cflag & CLOCAL) << "modem lines do not gate the line";
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_FALSE(t.c_cflag & CRTSCTS) << "no flow control";
        EXPECT_FALSE(t.c_cflag & HUPCL) << "DTR and RTS stay as they are at the end";
        // IXON and IXOFF would treat XON and XOFF bytes as flow control, and ICRNL would turn a
        // received CR into LF. ISTRIP is not in the base, so here it must merely not be added.
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | IGNBRK | ISTRIP));
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_oflag & OPOST) << "bytes go out as the card sent them";
        // With PARMRK and INPCK set and IGNPAR clear, a byte with a parity error is read as FF 00
        // and then the byte.
        EXPECT_TRUE(t.c_iflag & PARMRK) << "errors and breaks come in marked";
        EXPECT_TRUE(t.c_iflag & INPCK);
    }
    // The same base and format with the last argument false: marking follows that argument, not
    // the format.
    termios plain = host::termios_for(base, format(12, 8, 'N', 2), false);
    EXPECT_FALSE(plain.c_iflag & PARMRK);
}

// A new pty: the test holds the master, the line opens the slave.
struct pty_pair {
    pty_pair() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~pty_pair() {
        if (master >= 0) ::close(master);
    }
    int master = -1;
    std::string slave;
};

// A line on a pty's slave as the device and pty lines are made: a tty_port given the card's
// calls, with the same calls as they have.
class pty_tty_line : private host::tty_port::user {
  public:
    explicit pty_tty_line(const std::string& slave)
        : request_(request()), port_(request_, *this, inputs_, true), slave_(slave) {}

    void card_touched(vpc::vtime) {
        int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        std::string why;
        if (fd < 0 || !port_.take(fd, why)) ADD_FAILURE() << "the pty's slave: " << why;
    }
    void transmitted(const vpc::wire_char& c) { port_.transmitted(c); }
    void outputs_changed(vpc::vtime, bool dtr, bool rts) { port_.outputs_changed(dtr, rts); }
    void format_changed(vpc::vtime, const vpc::line_format& f) { port_.format_changed(f); }
    void send_held() { port_.send_held(); }
    void add_waits(std::vector<host::wait_item>& items) { port_.add_waits(items, true); }
    void handle(const host::wait_item* items, size_t n, vpc::vtime t) {
        port_.handle(items, n, t, host::host_line::read_ahead);
    }

  private:
    void from_tty(const uint8_t*, size_t, uint8_t, vpc::vtime) override {}
    void tty_lost(const std::string&, bool) override {}

    static host::line_request request() {
        host::line_request r;
        r.card = "3F8h";
        r.text = "pty-test";
        return r;
    }
    host::line_request request_;
    vpc::modem_inputs inputs_;
    host::tty_port port_;
    std::string slave_;
};

// Resident memory of this process in bytes.
size_t resident() {
    long pages = 0, size = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(f);
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(tty_line, dtr_toggled_for_ever_behind_unsent_bytes_keeps_memory_bounded) {
    pty_pair pty;
    ASSERT_FALSE(pty.slave.empty());
    pty_tty_line line(pty.slave);
    line.card_touched(0);
    // A byte the device has not sent: every change after it waits (the test never lets the
    // poll loop run, as a drain that never returns under XOFF).
    vpc::wire_char c;
    c.byte = 'A';
    line.transmitted(c);
    size_t before = resident();
    for (int i = 0; i < 2000000; ++i)
        line.outputs_changed(0, i & 1, true);
    size_t grown = resident() - before;
    EXPECT_LT(grown, size_t{24} << 20) << "two million changes took " << (grown >> 20) << " MB";
}

// The speed the pty's termios hold (its slave end's, which the line set).
speed_t speed_of(const std::string& slave) {
    int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    bool read = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) ::close(fd);
    return read ? cfgetospeed(&t) : B0;
}

TEST(tty_line, a_format_change_behind_a_waiting_dtr_change_waits_for_the_bytes_before_it) {
    pty_pair pty;
    ASSERT_FALSE(pty.slave.empty());
    pty_tty_line line(pty.slave);
    line.format_changed(0, format(12, 8, 'N', 2)); // 9600 8N1
    line.card_touched(0);
    ASSERT_EQ(speed_of(pty.slave), B9600);
    // A byte at 9600, DTR off after it, then 1200 baud: the byte is still held by the line.
    vpc::wire_char c;
    c.byte = 'A';
    line.transmitted(c);
    line.outputs_changed(0, false, true);
    line.format_changed(0, format(96, 8, 'N', 2));
    EXPECT_EQ(speed_of(pty.slave), B9600) << "the format changed before the byte went";

    // The poll loop's turns: the byte goes, the drain returns, the changes follow.
    line.send_held();
    for (int turn = 0; turn < 100 && speed_of(pty.slave) != B1200; ++turn) {
        std::vector<host::wait_item> items;
        line.add_waits(items);
        ASSERT_FALSE(items.empty());
        std::vector<pollfd> fds;
        for (const host::wait_item& w : items)
            fds.push_back(host::poll_entry(w));
        ::poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < items.size(); ++i)
            items[i].got = host::ready_of(fds[i].revents);
        line.handle(items.data(), items.size(), 0);
    }
    EXPECT_EQ(speed_of(pty.slave), B1200);
    char got[8] = {};
    EXPECT_EQ(::read(pty.master, got, sizeof got), 1);
    EXPECT_EQ(got[0], 'A');
}

} // namespace
