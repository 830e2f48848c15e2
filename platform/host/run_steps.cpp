#include "platform/host/run_steps.h"

#include <cstdlib>

#include "platform/host/card_name.h"
#include "platform/host/lines/host_line.h"
#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/services.h"

namespace host {

bool wire_cards(vpc::machine& m, wait_loop& loop, const std::vector<card_wiring>& cards,
                bool setting, void (*activity)(vtime)) {
    for (const auto& c : cards) {
        line_request r;
        r.addr = c.addr;
        r.irq = c.irq;
        r.card = card_name(c.addr);
        r.text = c.line.empty() ? "nothing" : c.line;
        r.loop = &loop;
        r.once = c.once;
        r.console = c.console;
        std::string error;
        std::unique_ptr<vpc::serial_line> line = make_line(r, error);
        if (!line) {
            report(notice::refused(r, setting, error));
            return false;
        }
        vpc::uart& u = m.add_uart(c.addr, c.irq, c.type);
        u.connect(std::move(line));
        // What the end of a piped input waits for.
        u.observer.taken = [&loop, activity](const vpc::line_char&) { activity(loop.now()); };
    }
    return true;
}

void at_first_access(vpc::machine& m, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        m.at_port_access(1, [text](vpc::machine&) { report(text); });
}

bool run_files::open(vpc::machine& m, wait_loop& loop) {
    if (const char* path = std::getenv("LINEA_TRACE")) {
        std::string error;
        trace = open_trace(path, error);
        if (!trace) {
            report(error);
            return false;
        }
        trace->ring = vpc::program_ring;
        m.set_trace(trace.get());
        live = std::make_unique<live_trace>(*trace, m);
        loop.add(live.get());
    }
    if (const char* path = std::getenv("LINEA_LOG")) {
        std::string error;
        log = open_log(path, error);
        if (!log) {
            report(error);
            return false;
        }
        loop.add(log.get());
    }
    return true;
}

void run_files::finish(const vpc::machine& m) {
    if (trace) trace->finish(m.now());
    if (log) log->close();
}

void end_output(vpc::machine& m, const vpc::run_result& r) {
    if (stop_signal() || r.how == vpc::ending::host_stop) vpc::finish_output(m);
}

int exit_status(const vpc::run_result& r) {
    switch (r.how) {
    case vpc::ending::returned:
        return r.status & 0xFF; // DOS keeps the low 8 bits
    case vpc::ending::ctrl_c:
        return 130; // ended by Ctrl-C, as a shell reports it
    case vpc::ending::host_stop:
        report(r.why);
        return 1;
    default:
        report(notice::machine_stopped(r.why));
        return 125;
    }
}

} // namespace host
