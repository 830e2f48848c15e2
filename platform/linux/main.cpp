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
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/run_steps.h"
#include "platform/linux/arg_hints.h"
#include "platform/linux/host.h"
#include "platform/linux/linux_help.h"
#include "platform/linux/poll_loop.h"
#include "platform/vpc/vpc.h"

namespace {
// The last to go when main ends: a signal that stopped the run ends linea once the lines are
// closed (a device's settings given back, a pty's link removed).
struct end_by_stop_signal {
    ~end_by_stop_signal() {
        if (int sig = host::stop_signal()) host::die_of(sig);
    }
};

// What a session is made of, in the order it is made; each outlives what comes after it
// (the files the machine writes, the loop the lines wait in).
struct session {
    host::run_files files;
    host::poll_loop loop;
    vpc::machine m;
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

// What the host says of the whole run when the program first reaches the hardware.
void notices_at_first_access(vpc::machine& m, const std::vector<host::card_wiring>& cards,
                             bool setting, const std::vector<std::string>& args) {
    std::vector<std::string> texts;
    if (isatty(STDOUT_FILENO) != 1) texts.push_back(host::notice::redirected());
    if (!setting) texts.push_back(host::notice::kernel_wiring(cards));
    if (args.size() > 3) {
        std::string baud = host::baud_hint(args[3]);
        if (!baud.empty()) texts.push_back(baud);
    }
    host::at_first_access(m, texts);
}

// Standard output as the screen, standard input as the keyboard (raw on a terminal), the
// host's files as the disk, the loop's clock as the machine's.
void attach_terminal(session& s) {
    auto console = std::make_unique<host::console>(STDOUT_FILENO, s.loop);
    console->log_to(s.files.log.get());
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
    host::end_output(s.m, r);
    host::end_on_fresh_line();
    host::terminal_restore();
    s.files.finish(s.m);
    if (host::stop_signal()) return 0; // end_by_stop_signal lets the signal end linea
    return host::exit_status(r);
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
    if (!host::wire_cards(s.m, s.loop, cards, setting, host::note_activity)) return 1;
    std::vector<std::string> args(argv, argv + argc);
    notices_at_first_access(s.m, cards, setting, args);
    if (!s.files.open(s.m, s.loop)) return 1;
    attach_terminal(s);

    vpc::run_result r = vpc::run(s.m, args);
    hints_after_run(s.m, args, r);
    return finish(s, r);
}
