// The line trace's own work, apart from the session it watches: the program runs on the
// virtual PC in virtual time with a far end streaming at 38400 baud 8N1 while keys go out
// as fast as the line takes them, for the given seconds; every report the model makes is
// kept, and then played into the text trace and into the VCD, writing a real file, several
// times. What that takes is what tracing adds to such a session.
//
//   trace_cost SECONDS FOLDER
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/trace/trace_writer.h"
#include "platform/vpc/vpc.h"

namespace {

// Measures tracing by separating it from the simulation. The session runs once with a recorder as
// its probe, which flattens each callback into a tagged report and appends it in call order. play
// then feeds that same list to a fresh trace and times only this replay, so the virtual PC's own
// work stays out of the figure. The tag decides which of a report's fields mean something; the
// others keep their defaults. The UART is not recorded: play passes on the machine's own object,
// so the machine must outlive the replays.
struct report {
    // One tag per probe callback. The switch in play has no default, so a new tag without a case
    // there would be silently left out of the measurement.
    enum kind {
        programmed,
        line_control,
        sent,
        arriving,
        overrun,
        outputs,
        brk,
        inputs,
        read,
        entered,
        left,
        wait,
        wait_end
    } what;
    vpc::vtime t;
    vpc::wire_char c;
    vpc::line_char in_char;
    vpc::line_format f;
    // Shared by several kinds: a is DLAB for line_control, DTR for outputs and the on state for
    // brk; b is RTS for outputs.
    bool a = false, b = false;
    vpc::modem_inputs in;
    // The lost count of an overrun, the handler's v, or the milliseconds of a wait; play casts the
    // first two back to 8 bits.
    uint16_t n = 0;
    host::ring_view ring = {0, 0};
};

// Keeps every report, with the ring as the handler left it.
class recorder : public vpc::trace_probe {
  public:
    std::vector<report> r;
    void programmed(vpc::vtime t, const vpc::uart&) override { add(report::programmed, t); }
    void line_control(vpc::vtime t, const vpc::uart&, const vpc::line_format& f,
                      bool dlab) override {
        add(report::line_control, t).f = f;
        r.back().a = dlab;
    }
    void char_sent(const vpc::uart&, const vpc::wire_char& c) override {
        // This callback brings no time of its own, so the report is dated by the character's
        // start.
        add(report::sent, c.start).c = c;
    }
    void char_arriving(vpc::vtime t, const vpc::uart&, const vpc::line_char& c,
                       const vpc::line_format& f) override {
        add(report::arriving, t).in_char = c;
        r.back().f = f;
    }
    void overrun(vpc::vtime t, const vpc::uart&, uint8_t lost) override {
        add(report::overrun, t).n = lost;
    }
    void outputs_changed(vpc::vtime t, const vpc::uart&, bool dtr, bool rts) override {
        add(report::outputs, t).a = dtr;
        r.back().b = rts;
    }
    void break_changed(vpc::vtime t, const vpc::uart&, bool on) override {
        add(report::brk, t).a = on;
    }
    void inputs_changed(vpc::vtime t, const vpc::uart&, const vpc::modem_inputs& in) override {
        add(report::inputs, t).in = in;
    }
    void receiver_read(vpc::vtime t, const vpc::uart&) override { add(report::read, t); }
    void handler_entered(vpc::vtime t, uint8_t v) override {
        add(report::entered, t).n = v;
        // Copied now, because by the time of the replay the program's ring has moved on to its
        // final state.
        r.back().ring = vpc::program_ring();
    }
    void handler_left(vpc::vtime t, uint8_t v) override {
        add(report::left, t).n = v;
        r.back().ring = vpc::program_ring();
    }
    void wait_started(vpc::vtime t, uint16_t ms) override { add(report::wait, t).n = ms; }
    void wait_ended(vpc::vtime t) override { add(report::wait_end, t); }

  private:
    // The reference holds only until the next push_back, which may move the vector's storage;
    // callers fill in their fields at once.
    report& add(report::kind k, vpc::vtime t) {
        r.push_back({});
        r.back().what = k;
        r.back().t = t;
        return r.back();
    }
};

double cpu_seconds() {
    timespec ts;
    // Processor time of this process, so time spent waiting for the disk or for other programs
    // does not count.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Plays the session into a trace; the processor time it took.
double play(const std::vector<report>& rs, const vpc::uart& u, const std::string& path,
            vpc::vtime end, long& size) {
    std::string error;
    std::unique_ptr<host::line_trace> trace = host::open_trace(path, error);
    if (!trace) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    const report* current = nullptr;
    // Captures the pointer by reference, so the trace gets the ring of whichever report is being
    // played. current is null until the loop starts, so the trace must not ask before the first
    // report.
    trace->ring = [&current] { return current->ring; };
    double start = cpu_seconds();
    vpc::vtime written = 0;
    for (const report& x : rs) {
        current = &x;
        // Counted from the last report that caused a write: after one at 1.2 s, the next write
        // comes with the first report at 2.2 s or later.
        if (x.t - written >= vpc::sec(1)) { // as linea's host writes it out, once a second
            trace->write_out(x.t);
            written = x.t;
        }
        switch (x.what) {
        case report::programmed:
            trace->programmed(x.t, u);
            break;
        case report::line_control:
            trace->line_control(x.t, u, x.f, x.a);
            break;
        case report::sent:
            trace->char_sent(u, x.c);
            break;
        case report::arriving:
            trace->char_arriving(x.t, u, x.in_char, x.f);
            break;
        case report::overrun:
            trace->overrun(x.t, u, static_cast<uint8_t>(x.n));
            break;
        case report::outputs:
            trace->outputs_changed(x.t, u, x.a, x.b);
            break;
        case report::brk:
            trace->break_changed(x.t, u, x.a);
            break;
        case report::inputs:
            trace->inputs_changed(x.t, u, x.in);
            break;
        case report::read:
            trace->receiver_read(x.t, u);
            break;
        case report::entered:
            trace->handler_entered(x.t, static_cast<uint8_t>(x.n));
            break;
        case report::left:
            trace->handler_left(x.t, static_cast<uint8_t>(x.n));
            break;
        case report::wait:
            trace->wait_started(x.t, x.n);
            break;
        case report::wait_end:
            trace->wait_ended(x.t);
            break;
        }
    }
    // Inside the timed stretch, so closing work counts as part of the trace's cost.
    trace->finish(end);
    double took = cpu_seconds() - start;
    // Measured after the clock has stopped; if the file cannot be opened, size keeps the caller's
    // value.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
    }
    return took;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trace_cost SECONDS FOLDER\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::string folder = argv[2];
    // A character is 10 bits on the line: start, 8 data, stop.
    const int rate = 3840; // characters a second at 38400 8N1

    vpc::machine m;
    m.set_recording(false);
    // The largest value, so that a long session is not cut short by the call limit.
    m.limit.calls = ~0ull;
    // Address and IRQ must match the "3F8" and "4" given to the program below.
    vpc::uart& u = m.add_uart(0x3F8, 4, vpc::chip::ns16550a);
    vpc::scripted_peer& peer = u.connect_peer();
    std::string stream, keys;
    for (int i = 0; i < rate * seconds; ++i) {
        // Cycles through 21h to 7Ah, and the keys through A to Z. No key is 00h, which handle_key
        // would take as the start of an extended key.
        stream += static_cast<char>(0x21 + i % 90);
        keys += static_cast<char>(0x41 + i % 26);
    }
    // Starts after the 100 ms settling time in run_terminal, during which received bytes are
    // dropped.
    peer.send_at(vpc::ms(200), stream);
    m.keys.push_at(vpc::ms(200), keys);
    // End is what makes interactive_loop return. It comes half a second after the nominal end of
    // the stream: for 10 seconds, at 10.7 s.
    m.keys.push_at(vpc::ms(200) + vpc::sec(seconds) + vpc::ms(500), vpc::key_end);
    recorder rec;
    m.set_trace(&rec);
    vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "3F8", "4", "38400", "N", "8", "1"});
    if (!r.returned()) {
        std::fprintf(stderr, "the session did not end: %s\n", r.why.c_str());
        return 1;
    }
    size_t tx = 0, rx = 0;
    for (const report& x : rec.r) {
        // Each comparison adds 1 or 0, so this counts the matching reports.
        tx += x.what == report::sent;
        rx += x.what == report::arriving;
    }
    std::printf("the trace's own work on %d s at 38400 8N1 both ways (%zu characters out, %zu "
                "in, %zu reports), played 5 times into a file; medians\n",
                seconds, tx, rx, rec.r.size());
    for (const char* form : {"text", "vcd"}) {
        std::string path = folder + "/cost." + form;
        std::vector<double> took;
        long size = 0;
        for (int i = 0; i < 5; ++i)
            took.push_back(play(rec.r, u, path, m.now(), size));
        std::sort(took.begin(), took.end());
        std::remove(path.c_str());
        // After sorting, took[2] is the median of the five, so a single slow replay does not shift
        // the result. 0.05 s for a 10 s session prints as 0.500 %.
        std::printf("  %-4s trace: %.3f s of processor for %d s of session = %.3f %% of a core "
                    "(file %.1f MB)\n",
                    form, took[2], seconds, 100 * took[2] / seconds, size / 1e6);
    }
    return 0;
}
