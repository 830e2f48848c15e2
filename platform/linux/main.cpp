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

#include "platform/host/help.h"
#include "platform/host/hint_text.h"
#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/trace/trace_writer.h"
#include "platform/linux/arg_hints.h"
#include "platform/linux/host.h"
#include "platform/linux/poll_loop.h"
#include "platform/vpc/vpc.h"

namespace {
// The trace written out as the session runs, up to where the machine has come.
struct live_trace : host::live_file {
    live_trace(host::line_trace& trace, const vpc::machine& m) : trace(trace), m(m) {}
    bool holding() const override { return trace.holding(); }
    void write_out() override { trace.write_out(m.now()); }
    host::line_trace& trace;
    const vpc::machine& m;
};

// The last to go when main ends: a signal that stopped the run ends linea once the lines are
// closed (a device's settings given back, a pty's link removed).
struct end_by_stop_signal {
    ~end_by_stop_signal() {
        if (int sig = host::stop_signal()) host::die_of(sig);
    }
};
} // namespace

int main(int argc, char** argv) {
    end_by_stop_signal last;
    if (host::linux_convention(argc, argv)) return 0;
    // Output errors are not reported, as on DOS: a closed pipe is not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    host::standard_descriptors();

    std::vector<host::card_wiring> cards;
    const char* setting = std::getenv("LINEA_WIRING");
    if (setting) {
        std::string error;
        if (!host::parse_wiring(setting, cards, error)) {
            host::report(error);
            return 1;
        }
    } else {
        cards = host::discover_wiring("/sys/class/tty", "/proc/consoles");
    }

    std::unique_ptr<host::line_trace> trace; // outlives the machine that reports to it
    std::unique_ptr<live_trace> live;
    host::poll_loop loop;
    host::notices_in(loop);
    host::catch_stop_signals(loop);
    vpc::machine m;
    m.set_recording(false);
    m.hints.on_hint = [](const vpc::hint& h) { host::report(host::hint_text(h)); };
    for (const auto& c : cards) {
        host::line_request r;
        r.addr = c.addr;
        r.irq = c.irq;
        r.card = host::card_name(c.addr);
        r.text = c.line.empty() ? "nothing" : c.line;
        r.loop = &loop;
        r.once = c.once;
        r.console = c.console;
        std::string error;
        std::unique_ptr<vpc::serial_line> line = host::make_line(r, error);
        if (!line) {
            host::report(host::notice::refused(r, setting, error));
            return 1;
        }
        vpc::uart& u = m.add_uart(c.addr, c.irq, c.type);
        u.connect(std::move(line));
        // Each character the card takes from its line is the run's activity (on the loop's
        // clock): what the end of a piped input waits for.
        u.observer.taken = [&loop](const vpc::line_char&) { host::note_activity(loop.now()); };
    }
    // What the host says of the whole run is said when the program first reaches the
    // hardware: after its banner, where it is seen, and only when the run can matter (not
    // after arguments the program refused).
    if (isatty(STDOUT_FILENO) != 1)
        m.at_port_access(1, [](vpc::machine&) { host::report(host::notice::redirected()); });
    if (!setting) {
        std::string wiring;
        for (const auto& c : cards)
            wiring += (wiring.empty() ? "" : " ") +
                      host::setting_card(c.addr, c.irq, c.line.empty() ? "nothing" : c.line);
        m.at_port_access(
            1, [wiring](vpc::machine&) { host::report(host::notice::kernel_wiring(wiring)); });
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
        trace->ring = vpc::program_ring;
        m.set_trace(trace.get());
        live = std::make_unique<live_trace>(*trace, m);
        loop.add(live.get());
    }

    std::unique_ptr<host::session_log> log;
    if (const char* path = std::getenv("LINEA_LOG")) {
        std::string error;
        log = host::open_log(path, error);
        if (!log) {
            host::report(error);
            return 1;
        }
        loop.add(log.get());
    }

    auto console = std::make_unique<host::console>(STDOUT_FILENO, loop);
    console->log_to(log.get());
    m.set_disk(std::make_unique<host::disk>());
    bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) host::terminal_raw(STDIN_FILENO);
    auto keyboard = std::make_unique<host::keyboard>(STDIN_FILENO, terminal);
    loop.add(keyboard.get());
    console->watch_keys(keyboard.get());
    m.set_console(std::move(console));
    m.set_keyboard(std::move(keyboard));
    m.use_clock(loop);

    std::vector<std::string> args(argv, argv + argc);
    if (argc > 3) {
        std::string baud = host::baud_hint(args[3]);
        if (!baud.empty()) m.at_port_access(1, [baud](vpc::machine&) { host::report(baud); });
    }
    vpc::run_result r = vpc::run(m, args);
    // The program checks its arguments before it reaches any hardware; once the port is
    // open, status 1 is a script it could not open.
    if (r.returned() && (r.status & 0xFF) == 1) {
        if (m.port_accesses() == 0)
            for (const auto& hint : host::refused_hints(
                     args, host::kernel_consoles("/sys/class/tty", "/proc/consoles")))
                host::report(hint);
        else if (args.size() > 7)
            host::report(host::script_hint(args[7]));
    }
    // A run stopped from outside (a signal, a line that cannot be opened) still writes out
    // the block the program holds, as its own end would.
    if (host::stop_signal() || r.how == vpc::ending::host_stop) vpc::finish_output(m);
    host::end_on_fresh_line();
    host::terminal_restore();
    if (trace) trace->finish(m.now());
    if (log) log->close();
    if (host::stop_signal()) return 0; // `last` lets the signal end linea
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
