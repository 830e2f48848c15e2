// linea on Linux: the program on a virtual PC whose clock is the host's. Its cards and
// their lines come from the wiring setting (LINEA_WIRING, or what the kernel reports at the
// COM addresses); standard output is the real one, the keyboard standard input, the files
// the host's.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/linux/host.h"
#include "platform/linux/lines/kinds.h"
#include "platform/linux/lines/wiring.h"
#include "platform/linux/poll_loop.h"
#include "platform/linux/trace/trace.h"
#include "platform/vpc/vpc.h"

int main(int argc, char** argv) {
    // Output errors are not reported, as on DOS: a closed pipe is not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<host::card_wiring> cards;
    const char* setting = std::getenv("LINEA_WIRING");
    if (setting) {
        std::string error;
        if (!host::parse_wiring(setting, cards, error)) {
            host::report(error);
            return 1;
        }
    } else {
        cards = host::discover_wiring("/sys/class/tty");
    }

    std::unique_ptr<host::line_trace> trace; // outlives the machine that reports to it
    host::poll_loop loop;
    vpc::machine m;
    m.set_recording(false);
    for (const auto& c : cards) {
        host::line_request r;
        r.addr = c.addr;
        r.irq = c.irq;
        r.card = host::card_name(c.addr);
        r.text = c.line.empty() ? "nothing" : c.line;
        r.loop = &loop;
        std::string error;
        std::unique_ptr<vpc::serial_line> line = host::make_line(r, error);
        if (!line) {
            host::report((setting ? "LINEA_WIRING: the card at " : "the card at ") + r.card + ": " +
                         error);
            return 1;
        }
        m.add_uart(c.addr, c.irq, c.type).connect(std::move(line));
    }

    // The trace file is made before anything is written, so that a path that cannot be
    // written ends the run before it starts.
    if (const char* path = std::getenv("LINEA_TRACE")) {
        std::string error;
        trace = host::open_trace(path, error);
        if (!trace) {
            host::report(error);
            return 1;
        }
        trace->ring = host::program_ring;
        m.set_trace(trace.get());
    }

    m.set_console(std::make_unique<host::console>(STDOUT_FILENO));
    m.set_disk(std::make_unique<host::disk>());
    bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) host::terminal_raw(STDIN_FILENO);
    auto keyboard = std::make_unique<host::keyboard>(STDIN_FILENO, terminal);
    loop.add(keyboard.get());
    m.set_keyboard(std::move(keyboard));
    m.use_clock(loop);

    vpc::run_result r = vpc::run(m, std::vector<std::string>(argv, argv + argc));
    host::terminal_restore();
    if (trace) trace->finish(m.now());
    switch (r.how) {
    case vpc::ending::returned:
        return r.status & 0xFF; // DOS keeps the low 8 bits
    case vpc::ending::ctrl_c:
        return 130; // ended by Ctrl-C, as a shell reports it
    case vpc::ending::host_stop:
        host::report(r.why);
        return 1;
    default:
        host::report("the virtual PC stopped: " + r.why);
        return 125;
    }
}
