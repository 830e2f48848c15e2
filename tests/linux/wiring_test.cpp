// The wiring setting: its forms, good and bad, and the discovery of the kernel's serial
// devices at the COM addresses (on a folder the test builds, never the machine's own).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/wiring.h"
#include "tests/linux/temp_folder.h"

using host::card_wiring;
using vpc::chip;

namespace {

// parse_wiring must give the cards in the order written. The rows show what it accepts:
// hexadecimal addresses in upper or lower case, bare, with 0x or with an h at the end; decimal
// IRQs; spaces, tabs or a newline between and around the cards. A row that names no chip expects
// ns16550a, and the flag after the line text is true just where the card says once.
TEST(wiring, good_settings) {
    struct {
        const char* text;
        std::vector<card_wiring> cards;
    } cases[] = {
        {"3F8,4=loopback", {{0x3F8, 4, chip::ns16550a, "loopback"}}},
        {"3f8,4,16550a=/dev/ttyUSB0", {{0x3F8, 4, chip::ns16550a, "/dev/ttyUSB0"}}},
        {"0x2F8,3,8250=pty", {{0x2F8, 3, chip::ns8250, "pty"}}},
        {"2A0h,5,16450=tcp:127.0.0.1:7000", {{0x2A0, 5, chip::ns16450, "tcp:127.0.0.1:7000"}}},
        {"  3F8,4=loopback\t2F8,3=nothing \n",
         {{0x3F8, 4, chip::ns16550a, "loopback"}, {0x2F8, 3, chip::ns16550a, "nothing"}}},
        {"3F8,4,16550A=/dev/ttyUSB0 2A0,5,16450=rfc2217:127.0.0.1:7000 2F8,3=loopback",
         {{0x3F8, 4, chip::ns16550a, "/dev/ttyUSB0"},
          {0x2A0, 5, chip::ns16450, "rfc2217:127.0.0.1:7000"},
          {0x2F8, 3, chip::ns16550a, "loopback"}}},
        {"200,2=loopback 3E8,15=loopback 2E8,9=loopback",
         {{0x200, 2, chip::ns16550a, "loopback"},
          {0x3E8, 15, chip::ns16550a, "loopback"},
          {0x2E8, 9, chip::ns16550a, "loopback"}}},
        // once: a line that goes away is not looked for again
        {"3F8,4,once=/dev/ttyUSB0", {{0x3F8, 4, chip::ns16550a, "/dev/ttyUSB0", true}}},
        {"2F8,3,8250,Once=tcp:127.0.0.1:7000 3F8,4=rfc2217:127.0.0.1:7001",
         {{0x2F8, 3, chip::ns8250, "tcp:127.0.0.1:7000", true},
          {0x3F8, 4, chip::ns16550a, "rfc2217:127.0.0.1:7001", false}}},
    };
    for (const auto& c : cases) {
        std::vector<card_wiring> got;
        std::string error;
        EXPECT_TRUE(host::parse_wiring(c.text, got, error)) << c.text << ": " << error;
        // The whole vectors are compared, so an extra card, a lost one or a changed order fails
        // too.
        EXPECT_EQ(got, c.cards) << c.text;
    }
}

// Values that look plausible are refused along with malformed ones: 3F9 beside the accepted 3F8,
// and IRQs 8, 13 and 16 beside the accepted 9 and 15. 10000 is hexadecimal, one more than 16 bits
// hold. Position decides how a field is read: once directly after the address is taken as the IRQ,
// and an unknown word in third place as a chip, so the message names those. With a chip given,
// once has to follow it.
TEST(wiring, bad_settings_are_refused_with_the_card_that_is_wrong) {
    struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"", "names no card"},
        {"   ", "names no card"},
        {"3F8,4", "no '='"},
        {"3F8,4=", "no line after"},
        {"3F8=loopback", "not ADDR,IRQ[,CHIP]"},
        {"3F8,4,16550A,x=loopback", "not ADDR,IRQ[,CHIP]"},
        {"3F9,4=loopback", "'3F9'"},
        {"XYZ,4=loopback", "'XYZ'"},
        {"10000,4=loopback", "'10000'"},
        {"-8,4=loopback", "'-8'"},
        {",4=loopback", "address"},
        {"3F8,8=loopback", "the IRQ '8'"},
        {"3F8,13=loopback", "the IRQ '13'"},
        {"3F8,0x4=loopback", "the IRQ '0x4'"},
        {"3F8,+4=loopback", "the IRQ '+4'"},
        {"3F8,16=loopback", "the IRQ '16'"},
        {"3F8,4,16550=loopback", "the chip '16550'"},
        {"3F8,4,=loopback", "the chip ''"},
        {"3F8,4=loopback 3f8,3=pty", "two cards at 3F8h"},
        {"3F8,4=loopback 2F8,3", "'2F8,3'"},
        {"3F8,once=loopback", "the IRQ 'once'"},
        {"3F8,4,once,8250=loopback", "not ADDR,IRQ[,CHIP][,once]"},
        {"3F8,4,8250,once,once=loopback", "not ADDR,IRQ[,CHIP][,once]"},
        {"3F8,4,twice=loopback", "the chip 'twice'"},
    };
    for (const auto& c : cases) {
        std::vector<card_wiring> got;
        std::string error;
        EXPECT_FALSE(host::parse_wiring(c.text, got, error)) << c.text;
        // says is a fragment that must occur somewhere in the message; the rest of the wording
        // stays free.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
        EXPECT_NE(error.find("LINEA_WIRING"), std::string::npos) << error;
    }
}

// A kind's name must match whole and in lower case: loopbackx, ptyx and LOOPBACK make no line. A
// device needs its path from the leading slash on. The test sets up no device, yet the /dev rows
// must succeed, so making a line must not depend on the device being there.
TEST(wiring, lines_of_every_kind_and_texts_no_kind_takes) {
    struct {
        const char* text;
        bool made;
    } cases[] = {
        {"loopback", true},
        {"pty", true},
        {"nothing", true},
        {"/dev/ttyUSB0", true},
        {"/dev/serial/by-id/usb-X", true},
        {"loopbackx", false},
        {"ptyx", false},
        {"dev/ttyUSB0", false},
        {"LOOPBACK", false},
        {"serial:/dev/x", false},
    };
    for (const auto& c : cases) {
        host::line_request r;
        r.addr = 0x3F8;
        r.irq = 4;
        r.card = "3F8h";
        r.text = c.text;
        std::string error;
        bool made = host::make_line(r, error) != nullptr;
        EXPECT_EQ(made, c.made) << c.text << ": " << error;
        // A refusal has to quote the text that no kind took.
        if (!c.made) {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

// A folder laid out as /sys/class/tty is.
class sysfs_folder : public ::testing::Test {
  protected:
    // gtest runs this before each test of the fixture, so one test's devices do not show up in the
    // next. An empty root_ counts as a folder that could not be made.
    void SetUp() override {
        root_ = make_temp_folder("linea-sysfs");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
    // Adds one device as a folder with its port and type files. A null leaves that file out, which
    // lets a test tell a missing type from a type of 0.
    void device(const std::string& name, const char* port, const char* type) {
        std::string d = root_ + "/" + name;
        mkdir(d.c_str(), 0755);
        if (port) std::ofstream(d + "/port") << port << "\n";
        if (type) std::ofstream(d + "/type") << type << "\n";
    }
    // The kernel's console list as /proc/consoles gives it (none unless a test writes it).
    std::string consoles() const { return root_ + "/proc-consoles"; }
    // active gets a newline added, while proc is written just as given, since the tables in the
    // cases bring their own line ends. A null leaves the file out, but an empty text still creates
    // it, so a list that is present and names nothing can be tested too.
    void console_files(const char* active, const char* proc) {
        if (active) {
            mkdir((root_ + "/console").c_str(), 0755);
            std::ofstream(root_ + "/console/active") << active << "\n";
        }
        if (proc) std::ofstream(consoles()) << proc;
    }
    std::string root_;
};

// The address in the port file decides, not the number in the name: ttyS10 at 2E8h goes to the
// fourth card. Its type file is missing and that does not rule it out, whereas type 0 leaves 2F8h
// unwired. ttyS3 at port 0 matches no card.
TEST_F(sysfs_folder, each_com_address_gets_the_device_the_kernel_has_there) {
    device("ttyS0", "0x3F8", "4");
    device("ttyS1", "0x2F8", "0"); // a port with no UART behind it
    device("ttyS2", "0x3E8", "4");
    device("ttyS3", "0x0", "0");
    device("ttyS10", "0x2E8", nullptr);
    device("ttyUSB0", "0x2E8", "4"); // not a ttyS: not a card at an I/O address
    device("ttyS4", "0x2A0", "4");   // no card at 2A0h without the setting
    // One entry per COM address in a fixed order, whatever was found; an empty line text stands
    // for a card wired to nothing.
    std::vector<card_wiring> want = {
        {0x3F8, 4, chip::ns16550a, "/dev/ttyS0"},
        {0x2F8, 3, chip::ns16550a, ""},
        {0x3E8, 4, chip::ns16550a, "/dev/ttyS2"},
        {0x2E8, 3, chip::ns16550a, "/dev/ttyS10"},
    };
    EXPECT_EQ(host::discover_wiring(root_, consoles()), want);
}

TEST_F(sysfs_folder, no_devices_or_no_folder_leaves_every_card_wired_to_nothing) {
    std::vector<card_wiring> want = {
        {0x3F8, 4, chip::ns16550a, ""},
        {0x2F8, 3, chip::ns16550a, ""},
        {0x3E8, 4, chip::ns16550a, ""},
        {0x2E8, 3, chip::ns16550a, ""},
    };
    EXPECT_EQ(host::discover_wiring(root_, consoles()), want);
    EXPECT_EQ(host::discover_wiring(root_ + "/none", consoles()), want);
    // Added after the first two checks, which need a folder without devices. A port that is not a
    // number must count as no device there.
    device("ttyS0", "garbage", "4");
    EXPECT_EQ(host::discover_wiring(root_, consoles()), want);
}

// A serial device the kernel writes its console to is never the default wiring: keys typed
// and new line settings would go to the machine's own console. Whichever of the two lists
// names it, the card is wired to nothing and says which device it left alone.
TEST_F(sysfs_folder, a_device_the_kernel_uses_as_a_console_is_left_alone) {
    struct consoles_case {
        const char* name;
        const char* active; // console/active, or none
        const char* proc;   // /proc/consoles, or none
        const char* left;   // the device at 3F8h left alone, or none
    };
    // Names must match whole: ttyS01 begins with ttyS0 but is another device, so 3F8h keeps its
    // line. In proc_only the serial console stands on the second line, so the search has to go
    // past the first.
    const consoles_case cases[] = {
        {"sysfs_names_it_among_others", "tty0 ttyS0", nullptr, "/dev/ttyS0"},
        {"sysfs_alone", "ttyS0", "", "/dev/ttyS0"},
        {"proc_only", nullptr,
         "tty0                 -WU (E  p  )    4:1\n"
         "ttyS0                -W- (EC p a)    4:64\n",
         "/dev/ttyS0"},
        {"a_virtual_terminal_only", "tty0", "tty0 -WU (EC p ) 4:1\n", nullptr},
        {"another_serial_port", "ttyS1", "ttyS1 -W- (EC p a) 4:65\n", nullptr},
        {"a_name_it_only_begins", "ttyS01", "ttyS01 -W- (EC p a) 4:65\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest calls TearDown and SetUp once around the whole test, so the loop renews the folder
        // itself. Otherwise the console/active file of an earlier case would remain and still name
        // ttyS0 in proc_only, which needs that list to be absent.
        TearDown();
        SetUp();
        device("ttyS0", "0x3F8", "4");
        device("ttyS1", "0x2A0", "4"); // no card at 2A0h without the setting
        console_files(c.active, c.proc);
        std::vector<card_wiring> want = {
            {0x3F8, 4, chip::ns16550a, c.left ? "" : "/dev/ttyS0"},
            {0x2F8, 3, chip::ns16550a, ""},
            {0x3E8, 4, chip::ns16550a, ""},
            {0x2E8, 3, chip::ns16550a, ""},
        };
        // The device left alone is reported in console while the line text stays empty, which
        // tells this card apart from one that has no device at its address.
        want[0].console = c.left ? c.left : "";
        EXPECT_EQ(host::discover_wiring(root_, consoles()), want);
    }
}

// The address is written in hexadecimal without a prefix and the IRQ in decimal (10, not A), the
// notation parse_wiring reads.
TEST(wiring_text, a_card_as_the_setting_writes_it) {
    EXPECT_EQ(host::setting_card(0x3F8, 4, "/dev/ttyS0"), "3F8,4=/dev/ttyS0");
    EXPECT_EQ(host::setting_card(0x2A0, 10, "nothing"), "2A0,10=nothing");
}

} // namespace
