// A card's divisor and line format as the termios of a serial device.
#include <gtest/gtest.h>

#include "platform/linux/lines/tty.h"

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

} // namespace
