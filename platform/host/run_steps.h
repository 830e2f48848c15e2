// The steps of a run that every host takes alike, around what only it knows (where its
// cards' lines come from, its screen and keyboard, how a stop from outside ends it): the
// cards wired, the notices of the whole run, LINEA_TRACE and LINEA_LOG, and the exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/lines/wiring.h"
#include "platform/host/session_log.h"
#include "platform/host/trace/trace_writer.h"
#include "platform/host/wait.h"
#include "platform/vpc/vpc.h"

namespace host {

// Each card on the machine with its line, made (not opened: the program's first touch of
// the card opens it); each character a card takes from its line goes to `activity` (the
// host's note of a busy run, on the loop's clock). False once a line's text that is refused
// is said (`setting`: the cards came from LINEA_WIRING).
bool wire_cards(vpc::machine& m, wait_loop& loop, const std::vector<card_wiring>& cards,
                bool setting, void (*activity)(vtime));

// What the host says of the whole run is said when the program first reaches the hardware:
// after its banner, where it is seen, and only when the run can matter (not after arguments
// the program refused). Each of `texts` in turn.
void at_first_access(vpc::machine& m, const std::vector<std::string>& texts);

// The trace written out as the session runs, up to where the machine has come.
struct live_trace : live_file {
    live_trace(line_trace& trace, const vpc::machine& m) : trace(trace), m(m) {}
    bool holding() const override { return trace.holding(); }
    void write_out() override { trace.write_out(m.now()); }
    line_trace& trace;
    const vpc::machine& m;
};

// LINEA_TRACE and LINEA_LOG, opened before anything is written, so that a path that cannot
// be written ends the run before it starts (open: false once that is said). They outlive
// the machine that writes to them.
struct run_files {
    std::unique_ptr<line_trace> trace;
    std::unique_ptr<live_trace> live;
    std::unique_ptr<session_log> log;

    bool open(vpc::machine& m, wait_loop& loop);
    void finish(const vpc::machine& m); // what they hold goes out, at the machine's time
};

// After the run: a run stopped from outside (a stop signal or event, a line that cannot be
// opened) still writes out the block the program holds, as its own end would.
void end_output(vpc::machine& m, const vpc::run_result& r);
// The exit status of a run that no stop signal or event ended, and what ended it when that
// was not the program.
int exit_status(const vpc::run_result& r);

} // namespace host
