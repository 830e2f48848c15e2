// linea.exe's own words (platform/windows/help.h): the hints after refused arguments, and
// the help's Windows forms.
#include "platform/windows/help.h"

#include <gtest/gtest.h>

namespace {

// Each case is a whole command line, program name first. The hints must end with the general one,
// and a port name that has a usual address puts one more before it, with the user's other
// arguments carried over: COM4 3 38400 E 7 1 A.SET becomes 2E8 3 38400 E 7 1 A.SET. "com2:" shows
// that lower case and a trailing colon still match, and that missing settings are filled in as
// 9600 N 8 1.
TEST(WindowsHelp, APortNameWhereTheAddressGoes) {
    const std::string last = "the program refused its arguments (its usage is in Italian); "
                             "linea --help explains them in English";
    struct {
        std::vector<std::string> args;
        std::string first; // "" when only the last hint comes
    } cases[] = {
        {{"linea", "COM1", "4", "9600", "N", "8", "1"},
         "the first argument is the card's I/O address in hex, not a port name: "
         "LINEA_WIRING='3F8,4=COM1' linea 3F8 4 9600 N 8 1 puts COM1 on the card at COM1's "
         "usual address, 3F8h, IRQ 4"},
        {{"linea", "com2:"},
         "the first argument is the card's I/O address in hex, not a port name: "
         "LINEA_WIRING='2F8,3=COM2' linea 2F8 3 9600 N 8 1 puts COM2 on the card at COM2's "
         "usual address, 2F8h, IRQ 3"},
        {{"linea", "COM4", "3", "38400", "E", "7", "1", "A.SET"},
         "the first argument is the card's I/O address in hex, not a port name: "
         "LINEA_WIRING='2E8,3=COM4' linea 2E8 3 38400 E 7 1 A.SET puts COM4 on the card at "
         "COM4's usual address, 2E8h, IRQ 3"},
        {{"linea", "COM5"}, ""}, // no usual card
        {{"linea", "3F8", "99"}, ""},
        {{"linea"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> hints = win::refused_hints(c.args);
        // Stops the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(hints.empty());
        EXPECT_EQ(hints.back(), last);
        if (c.first.empty()) {
            // The comparison gives index 1 when there is an argument and 0 when there is only the
            // program name, so {"linea"} is not read past its end.
            EXPECT_EQ(hints.size(), 1u) << c.args[c.args.size() > 1];
        } else {
            ASSERT_EQ(hints.size(), 2u);
            EXPECT_EQ(hints[0], c.first);
        }
    }
}

// Looks for fragments, so the wording around them may change freely. The closing quote in a form
// such as =COM3' pins where the value ends.
TEST(WindowsHelp, TheHelpNamesWindowsLines) {
    std::string help = win::help_text();
    for (const char* form : {"=COM3'", "\\\\.\\COM12'", "=loopback'", "tcp-listen:5000'",
                             "set LINEA_WIRING=3F8,4=COM3", "16550A"})
        EXPECT_NE(help.find(form), std::string::npos) << form;
    EXPECT_EQ(help.find("/dev/"), std::string::npos) << "a Linux device in linea.exe's help";
    // A text-mode stream on Windows writes the carriage return itself, so one in the text would
    // come out twice.
    EXPECT_EQ(help.find('\r'), std::string::npos);
}

} // namespace
