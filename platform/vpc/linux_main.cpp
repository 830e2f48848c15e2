// linea on Linux: the program on a virtual PC whose clock keeps step with the host's, with
// a 16550A at each of the four COM addresses (nothing on their lines), standard output the
// real one, the keyboard standard input and the files the host's.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/vpc/host.h"
#include "platform/vpc/vpc.h"

int main(int argc, char** argv) {
    vpc::machine m;
    m.set_recording(false);
    m.add_uart(0x3F8, 4, vpc::chip::ns16550a);
    m.add_uart(0x2F8, 3, vpc::chip::ns16550a);
    m.add_uart(0x3E8, 4, vpc::chip::ns16550a);
    m.add_uart(0x2E8, 3, vpc::chip::ns16550a);
    m.set_console(std::make_unique<vpc::host_console>(STDOUT_FILENO));
    m.set_disk(std::make_unique<vpc::host_disk>());
    bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) vpc::host_terminal_raw(STDIN_FILENO);
    m.set_keyboard(std::make_unique<vpc::host_keyboard>(STDIN_FILENO, terminal));
    m.use_host_clock();

    vpc::run_result r = vpc::run(m, std::vector<std::string>(argv, argv + argc));
    vpc::host_terminal_restore();
    switch (r.how) {
    case vpc::ending::returned:
        return r.status & 0xFF; // DOS keeps the low 8 bits
    case vpc::ending::ctrl_c:
        return 130; // ended by Ctrl-C, as a shell reports it
    default:
        std::fprintf(stderr, "linea: the virtual PC stopped: %s\n", r.why.c_str());
        return 125;
    }
}
