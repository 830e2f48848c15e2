// What each program says of the whole run on standard error (platform/host/lines/notices.h):
// the Linux words and linea.exe's, which share one wording but for the host's own names.
#include <gtest/gtest.h>

#include "platform/host/lines/notices.h"

namespace {

// Builds the cards for the two wiring notices: the first on the line the caller names, the second
// with its line left empty, which the notice must word as "nothing". Their order here is the order
// the LINEA_WIRING text must list them in.
std::vector<host::card_wiring> two_cards(const char* first) {
    host::card_wiring a, b;
    // Address 0x3F8 with irq 4 must come out as "3F8,4=": the address in hex, capitals, without a
    // prefix.
    a.addr = 0x3F8;
    a.irq = 4;
    a.line = first;
    b.addr = 0x2F8;
    b.irq = 3; // on nothing
    return {a, b};
}

// The texts are compared whole, so changing a word, a space or a quote in a notice needs the same
// change here.
TEST(RunNotices, EachHostWordsItsScreenAndItsPorts) {
    struct {
        std::string said, text;
    } cases[] = {
        {host::notice::redirected(),
         "standard output is not a terminal, so the screen's bytes go out in 512-byte blocks, "
         "as DOS writes a file; LINEA_LOG=FILE logs the session as it is shown (tail -f FILE "
         "follows it)"},
        {host::notice::console_redirected(),
         "standard output is not a console, so the screen's bytes go out in 512-byte blocks, "
         "as DOS writes a file; LINEA_LOG=FILE logs the session as it is shown (Get-Content "
         "-Wait FILE follows it)"},
        {host::notice::kernel_wiring(two_cards("/dev/ttyS1")),
         "LINEA_WIRING is not set, so the cards are wired as the kernel's serial ports are: "
         "LINEA_WIRING='3F8,4=/dev/ttyS1 2F8,3=nothing'"},
        {host::notice::ports_wiring(two_cards("COM1")),
         "LINEA_WIRING is not set, so the cards are wired as Windows' COM ports are: "
         "LINEA_WIRING='3F8,4=COM1 2F8,3=nothing'"},
        {host::notice::machine_stopped("the program ran past its limit"),
         "the virtual PC stopped: the program ran past its limit"},
    };
    // A mismatch does not stop the loop, so one run shows all the wordings that differ.
    for (const auto& c : cases)
        EXPECT_EQ(c.said, c.text);
}

} // namespace
