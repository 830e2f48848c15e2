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
#include "platform/host/lines/notices.h"
#include "platform/host/lines/wiring.h"
#include "platform/host/run_steps.h"
#include "platform/host/services.h"
#include "platform/linux/arg_hints.h"
#include "platform/vpc/vpc.h"
#include "platform/windows/comm.h"
#include "platform/windows/console.h"
#include "platform/windows/files.h"
#include "platform/windows/help.h"
#include "platform/windows/wait_loop.h"

namespace {
using vpc::vtime;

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

    host::run_files files; // outlive the machine that writes to them
    win::wait_loop loop;
    win::catch_console_events();
    stop_watch stops;
    loop.add(&stops);
    vpc::machine m;
    m.set_recording(false);
    m.hints.on_hint = [](const vpc::hint& h) { host::report(host::hint_text(h)); };
    if (!host::wire_cards(m, loop, cards, setting, win::note_activity)) return 1;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> first; // said when the program first reaches the hardware
    if (!GetConsoleMode(out, &mode)) first.push_back(host::notice::console_redirected());
    if (!setting) first.push_back(host::notice::ports_wiring(cards));
    if (argc > 3) {
        std::string baud = host::baud_hint(args[3]);
        if (!baud.empty()) first.push_back(baud);
    }
    host::at_first_access(m, first);
    if (!files.open(m, loop)) return 1;

    bool typed = GetConsoleMode(in, &mode);
    win::console_take(in, out);
    auto console = std::make_unique<win::console>(out, loop);
    if (host::session_log* log = files.log.get())
        console->log_to([log](const uint8_t* b, size_t n) { log->add(b, n); });
    m.set_disk(std::make_unique<win::disk>());
    auto keyboard = std::make_unique<win::keyboard>(in, typed);
    loop.add(keyboard.get());
    console->watch_keys(keyboard.get());
    win::console* out_console = console.get();
    m.set_console(std::move(console));
    m.set_keyboard(std::move(keyboard));
    m.use_clock(loop);

    vpc::run_result r = vpc::run(m, args);
    if (r.returned() && (r.status & 0xFF) == 1) {
        if (m.port_accesses() == 0)
            for (const auto& hint : win::refused_hints(args))
                host::report(hint);
        else if (args.size() > 7)
            host::report(host::script_hint(args[7]));
    }
    host::end_output(m, r);
    out_console->finish(); // every byte out before the exit, unless END said otherwise
    end_on_fresh_line();
    win::console_restore();
    files.finish(m);
    if (win::stop_event_kind()) return 1;
    return host::exit_status(r);
}
