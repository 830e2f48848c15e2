// linea.exe: the program on a virtual PC whose clock is Windows'. Its cards and their lines
// come from LINEA_WIRING, or are Windows' COM1-COM4 where it has them; standard output is
// the console (or a file or pipe), the keyboard the console's keys (or standard input's
// bytes), the files Windows'.
#include <winsock2.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/hint_text.h"
#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/services.h"
#include "platform/host/session_file.h"
#include "platform/host/session_log.h"
#include "platform/host/trace/trace_writer.h"
#include "platform/linux/arg_hints.h"
#include "platform/vpc/vpc.h"
#include "platform/windows/comm.h"
#include "platform/windows/console.h"
#include "platform/windows/files.h"
#include "platform/windows/help.h"
#include "platform/windows/wait_loop.h"

namespace {
using vpc::vtime;

// The trace written out as the session runs, up to where the machine has come.
struct live_trace : host::live_file {
    live_trace(host::line_trace& trace, const vpc::machine& m) : trace(trace), m(m) {}
    bool holding() const override { return trace.holding(); }
    void write_out() override { trace.write_out(m.now()); }
    host::line_trace& trace;
    const vpc::machine& m;
};

// The window closed, a logoff, a shutdown: the run stops at the machine's next look at the
// host, as on a signal on Linux.
class stop_watch : public host::poll_source {
  public:
    void add_waits(std::vector<host::wait_item>& items) override {
        host::wait_item w;
        w.id = reinterpret_cast<intptr_t>(win::stop_event());
        w.want = host::wait_read;
        if (w.id) items.push_back(w);
    }
    void handle(const host::wait_item*, size_t, vtime) override {
        if (stopped_ || !win::stop_event_kind()) return;
        stopped_ = true;
        throw vpc::run_stop(vpc::ending::host_stop, "ended by the console");
    }

  private:
    bool stopped_ = false;
};

// Without LINEA_WIRING: the usual cards, each on the COM port of its number where Windows
// lists one, else on nothing.
std::vector<host::card_wiring> ports_wiring() {
    static const uint16_t addrs[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static const int irqs[] = {4, 3, 4, 3};
    std::vector<std::string> listed = win::listed_ports();
    std::vector<host::card_wiring> cards;
    for (int n = 0; n < 4; ++n) {
        host::card_wiring c;
        c.addr = addrs[n];
        c.irq = irqs[n];
        std::string port = "COM" + std::to_string(n + 1);
        for (const std::string& p : listed)
            if (_stricmp(p.c_str(), port.c_str()) == 0) c.line = port;
        cards.push_back(c);
    }
    return cards;
}

// On the console left mid-line, a line end after the run, so that the shell's prompt starts
// a line of its own.
void end_on_fresh_line() {
    win::console* s = win::screen();
    if (!s) return;
    s->flush();
    if (!s->mid_line()) return;
    static const uint8_t line_end[] = {'\r', '\n'};
    s->put(line_end, sizeof line_end);
    s->line_begun();
}
} // namespace

int main(int argc, char** argv) {
    // Standard output's bytes as they are: no line feed made CR LF by the C runtime.
    _setmode(_fileno(stdout), _O_BINARY);
    if (win::conventions(argc, argv)) return 0;

    std::vector<host::card_wiring> cards;
    const char* setting = std::getenv("LINEA_WIRING");
    if (setting) {
        std::string error;
        if (!host::parse_wiring(setting, cards, error)) {
            host::report(error);
            return 1;
        }
    } else {
        cards = ports_wiring();
    }

    std::unique_ptr<host::line_trace> trace; // outlives the machine that reports to it
    std::unique_ptr<live_trace> live;
    win::wait_loop loop;
    win::catch_console_events();
    stop_watch stops;
    loop.add(&stops);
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
        std::string error;
        std::unique_ptr<vpc::serial_line> line = host::make_line(r, error);
        if (!line) {
            host::report(host::notice::refused(r, setting, error));
            return 1;
        }
        vpc::uart& u = m.add_uart(c.addr, c.irq, c.type);
        u.connect(std::move(line));
        u.observer.taken = [&loop](const vpc::line_char&) { win::note_activity(loop.now()); };
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool screen = GetConsoleMode(out, &mode);
    if (!screen) m.at_port_access(1, [](vpc::machine&) { host::report(win::redirected()); });
    if (!setting) {
        std::string wiring;
        for (const auto& c : cards)
            wiring += (wiring.empty() ? "" : " ") +
                      host::setting_card(c.addr, c.irq, c.line.empty() ? "nothing" : c.line);
        m.at_port_access(1, [wiring](vpc::machine&) { host::report(win::ports_wiring(wiring)); });
    }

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

    bool typed = GetConsoleMode(in, &mode);
    win::console_take(in, out);
    auto console = std::make_unique<win::console>(out, loop);
    if (log) console->log_to([&log](const uint8_t* b, size_t n) { log->add(b, n); });
    m.set_disk(std::make_unique<win::disk>());
    auto keyboard = std::make_unique<win::keyboard>(in, typed);
    loop.add(keyboard.get());
    m.set_console(std::move(console));
    m.set_keyboard(std::move(keyboard));
    m.use_clock(loop);

    std::vector<std::string> args(argv, argv + argc);
    if (argc > 3) {
        std::string baud = host::baud_hint(args[3]);
        if (!baud.empty()) m.at_port_access(1, [baud](vpc::machine&) { host::report(baud); });
    }
    vpc::run_result r = vpc::run(m, args);
    if (r.returned() && (r.status & 0xFF) == 1) {
        if (m.port_accesses() == 0)
            for (const auto& hint : win::refused_hints(args))
                host::report(hint);
        else if (args.size() > 7)
            host::report(host::script_hint(args[7]));
    }
    if (win::stop_event_kind() || r.how == vpc::ending::host_stop) vpc::finish_output(m);
    end_on_fresh_line();
    win::console_restore();
    if (trace) trace->finish(m.now());
    if (log) log->close();
    if (win::stop_event_kind()) return 1;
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
