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

#include "platform/host/hint_text.h"
#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/trace/trace_writer.h"
#include "platform/linux/arg_hints.h"
#include "platform/linux/host.h"
#include "platform/linux/linux_help.h"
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

// What a session is made of, in the order it is made; each outlives what comes after it
// (the trace the machine reports to, the loop the lines wait in).
struct session {
    std::unique_ptr<host::line_trace> trace;
    std::unique_ptr<live_trace> live;
    host::poll_loop loop;
    vpc::machine m;
    std::unique_ptr<host::session_log> log;
};

// The cards and their lines: LINEA_WIRING's (`setting`), or what the kernel has at the COM
// addresses. False once a malformed setting is said.
bool read_wiring(const char* setting, std::vector<host::card_wiring>& cards) {
    if (!setting) {
        cards = host::discover_wiring("/sys/class/tty", "/proc/consoles");
        return true;
    }
    std::string error;
    if (host::parse_wiring(setting, cards, error)) return true;
    host::report(error);
    return false;
}

// Each card on the machine with its line, made (not opened: the program's first touch of
// the card opens it). False once a line's text that is refused is said.
bool wire_cards(session& s, const std::vector<host::card_wiring>& cards, bool setting) {
    for (const auto& c : cards) {
        host::line_request r;
        r.addr = c.addr;
        r.irq = c.irq;
        r.card = host::card_name(c.addr);
        r.text = c.line.empty() ? "nothing" : c.line;
        r.loop = &s.loop;
        r.once = c.once;
        r.console = c.console;
        std::string error;
        std::unique_ptr<vpc::serial_line> line = host::make_line(r, error);
        if (!line) {
            host::report(host::notice::refused(r, setting, error));
            return false;
        }
        vpc::uart& u = s.m.add_uart(c.addr, c.irq, c.type);
        u.connect(std::move(line));
        // Each character the card takes from its line is the run's activity (on the loop's
        // clock): what the end of a piped input waits for.
        host::poll_loop& loop = s.loop;
        u.observer.taken = [&loop](const vpc::line_char&) { host::note_activity(loop.now()); };
    }
    return true;
}

// What the host says of the whole run is said when the program first reaches the hardware:
// after its banner, where it is seen, and only when the run can matter (not after arguments
// the program refused).
void notices_at_first_access(vpc::machine& m, const std::vector<host::card_wiring>& cards,
                             bool setting, const std::vector<std::string>& args) {
    if (isatty(STDOUT_FILENO) != 1)
        m.at_port_access(1, [](vpc::machine&) { host::report(host::notice::redirected()); });
    if (!setting) {
        std::string wiring = host::notice::kernel_wiring(cards);
        m.at_port_access(1, [wiring](vpc::machine&) { host::report(wiring); });
    }
    if (args.size() > 3) {
        std::string baud = host::baud_hint(args[3]);
        if (!baud.empty()) m.at_port_access(1, [baud](vpc::machine&) { host::report(baud); });
    }
}

// LINEA_TRACE and LINEA_LOG, opened before anything is written, so that a path that cannot
// be written ends the run before it starts. False once that is said.
bool open_files(session& s) {
    if (const char* path = std::getenv("LINEA_TRACE")) {
        std::string error;
        s.trace = host::open_trace(path, error);
        if (!s.trace) {
            host::report(error);
            return false;
        }
        s.trace->ring = vpc::program_ring;
        s.m.set_trace(s.trace.get());
        s.live = std::make_unique<live_trace>(*s.trace, s.m);
        s.loop.add(s.live.get());
    }
    if (const char* path = std::getenv("LINEA_LOG")) {
        std::string error;
        s.log = host::open_log(path, error);
        if (!s.log) {
            host::report(error);
            return false;
        }
        s.loop.add(s.log.get());
    }
    return true;
}

// Standard output as the screen, standard input as the keyboard (raw on a terminal), the
// host's files as the disk, the loop's clock as the machine's.
void attach_terminal(session& s) {
    auto console = std::make_unique<host::console>(STDOUT_FILENO, s.loop);
    console->log_to(s.log.get());
    s.m.set_disk(std::make_unique<host::disk>());
    bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal) host::terminal_raw(STDIN_FILENO);
    auto keyboard = std::make_unique<host::keyboard>(STDIN_FILENO, terminal);
    s.loop.add(keyboard.get());
    console->watch_keys(keyboard.get());
    s.m.set_console(std::move(console));
    s.m.set_keyboard(std::move(keyboard));
    s.m.use_clock(s.loop);
}

// The program checks its arguments before it reaches any hardware; once the port is open,
// status 1 is a script it could not open.
void hints_after_run(const vpc::machine& m, const std::vector<std::string>& args,
                     const vpc::run_result& r) {
    if (!r.returned() || (r.status & 0xFF) != 1) return;
    if (m.port_accesses() == 0)
        for (const auto& hint :
             host::refused_hints(args, host::kernel_consoles("/sys/class/tty", "/proc/consoles")))
            host::report(hint);
    else if (args.size() > 7)
        host::report(host::script_hint(args[7]));
}

// The end of the session: the output and the files finished, the terminal as it was; the
// exit status.
int finish(session& s, const vpc::run_result& r) {
    // A run stopped from outside (a signal, a line that cannot be opened) still writes out
    // the block the program holds, as its own end would.
    if (host::stop_signal() || r.how == vpc::ending::host_stop) vpc::finish_output(s.m);
    host::end_on_fresh_line();
    host::terminal_restore();
    if (s.trace) s.trace->finish(s.m.now());
    if (s.log) s.log->close();
    if (host::stop_signal()) return 0; // end_by_stop_signal lets the signal end linea
    switch (r.how) {
    case vpc::ending::returned:
        return r.status & 0xFF; // DOS keeps the low 8 bits
    case vpc::ending::ctrl_c:
        return 130; // ended by Ctrl-C, as a shell reports it
    case vpc::ending::host_stop:
        host::report(r.why);
        return 1;
    default:
        host::report(host::notice::machine_stopped(r.why));
        return 125;
    }
}
} // namespace

int main(int argc, char** argv) {
    end_by_stop_signal last;
    if (host::linux_convention(argc, argv)) return 0;
    // Output errors are not reported, as on DOS: a closed pipe is not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    host::standard_descriptors();

    const char* setting = std::getenv("LINEA_WIRING");
    std::vector<host::card_wiring> cards;
    if (!read_wiring(setting, cards)) return 1;
    session s;
    host::notices_in(s.loop);
    host::catch_stop_signals(s.loop);
    s.m.set_recording(false);
    s.m.hints.on_hint = [](const vpc::hint& h) { host::report(host::hint_text(h)); };
    if (!wire_cards(s, cards, setting)) return 1;
    std::vector<std::string> args(argv, argv + argc);
    notices_at_first_access(s.m, cards, setting, args);
    if (!open_files(s)) return 1;
    attach_terminal(s);

    vpc::run_result r = vpc::run(s.m, args);
    hints_after_run(s.m, args, r);
    return finish(s, r);
}
