// The line trace on the virtual PC in virtual time: the program runs with a scripted far
// end, the host's trace writers write a file, and the file is read back and held against
// the far end's own record, the console and the machine's record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "platform/host/trace/trace_writer.h"
#include "platform/vpc/vpc.h"

namespace {

using vpc::ms;
using vpc::us;
using vpc::vtime;

struct event {
    uint64_t us;
    std::string kind;
    std::vector<std::string> args;
};

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<event> parse(const std::string& text, std::string& header) {
    std::vector<event> out;
    std::istringstream in(text);
    std::getline(in, header);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        event e;
        words >> e.us >> e.kind;
        std::string w;
        while (words >> w)
            e.args.push_back(w);
        out.push_back(e);
    }
    return out;
}

std::vector<event> only(const std::vector<event>& all, const std::string& kind) {
    std::vector<event> out;
    for (const auto& e : all)
        if (e.kind == kind) out.push_back(e);
    return out;
}

std::string hex2(uint8_t b) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

// A PC with one card and a scripted far end; the run traced into a file when asked.
struct traced_pc {
    vpc::machine m;
    vpc::uart& u;
    vpc::scripted_peer& peer;
    std::string path;
    std::vector<event> events;
    std::string header, text;

    explicit traced_pc(vpc::chip type = vpc::chip::ns16550a)
        : u(m.add_uart(0x3F8, 4, type)), peer(u.connect_peer()) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = t->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path = ::testing::TempDir() + "trace_" + name + "_" + std::to_string(getpid());
    }
    ~traced_pc() {
        std::remove(path.c_str());
        std::remove((path + ".vcd").c_str());
    }

    vpc::run_result run(const std::vector<std::string>& args, bool traced = true,
                        bool vcd = false) {
        std::unique_ptr<host::line_trace> trace;
        std::string file = vcd ? path + ".vcd" : path;
        if (traced) {
            std::string error;
            trace = host::open_trace(file, error);
            EXPECT_TRUE(trace) << error;
            trace->ring = vpc::program_ring;
            m.set_trace(trace.get());
        }
        std::vector<std::string> argv = {"C:\\LINEA.COM"};
        argv.insert(argv.end(), args.begin(), args.end());
        vpc::run_result r = vpc::run(m, argv);
        if (trace) {
            EXPECT_TRUE(trace->finish(m.now()));
            m.set_trace(nullptr);
            text = read_file(file);
            if (!vcd) events = parse(text, header);
        }
        return r;
    }

    // When the program first wrote to the card: time 0 of the trace.
    vtime start() const {
        for (const auto& a : m.rec().ports)
            if (a.write && (a.port & ~7u) == 0x3F8) return a.time;
        return 0;
    }
    uint64_t since_start(vtime t) const { return (t - start()) / 1000; }

    // What the program showed of what it received: the console after the FIFO report.
    std::string shown() const {
        std::string c = m.console_bytes();
        const std::string mark = "ENABLED\r\n\r\n";
        size_t at = c.find(mark);
        if (at == std::string::npos) {
            const std::string absent = "NOT PRESENT\r\n\r\n";
            at = c.find(absent);
            return at == std::string::npos ? "" : c.substr(at + absent.size());
        }
        return c.substr(at + mark.size());
    }
};

// @D0 right after a line's CR: the trace shows DTR fall once the CR's stop bit is over
// (its tx event is the start bit; 10 bits at 9600 baud are 1042 us), RTS likewise.
TEST(trace_test, modem_lines_change_after_the_last_stop_bit_before_them) {
    traced_pc pc;
    pc.m.files.add("S.SET", "ATH\r\n@D0\r\nAT\r\n@R0\r\n");
    vpc::run_result r = pc.run({"3F8", "4", "9600", "N", "8", "1", "S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    auto tx = only(pc.events, "tx");
    auto dtrs = only(pc.events, "dtr"), rtss = only(pc.events, "rts");
    ASSERT_EQ(tx.size(), 7u);
    ASSERT_EQ(dtrs.size(), 3u); // start, com_open, @D0
    ASSERT_EQ(rtss.size(), 3u); // start, com_open, @R0
    EXPECT_GE(dtrs[2].us, tx[3].us + 1042);
    EXPECT_LT(dtrs[2].us, tx[3].us + 1042 + 1000);
    EXPECT_LT(dtrs[2].us, tx[4].us);
    EXPECT_GE(rtss[2].us, tx[6].us + 1042);
    EXPECT_LT(rtss[2].us, tx[6].us + 1042 + 1000);
}

// A session with a script (bytes, DTR and RTS commands, pauses), a far end that answers,
// changes its modem lines and sends a break and characters with errors; the trace against
// what the far end heard and what it was told to do.
TEST(trace_test, session_matches_the_far_ends_record) {
    traced_pc pc;
    pc.m.files.add("S.SET", "ATZ\r\n@P200\r\n@D0\r\n@P500\r\n@D1\r\n@R0\r\nAT\r\n");
    pc.peer.on_receive = [](vpc::scripted_peer& p, const vpc::wire_char& c) {
        if (c.byte == '\r') p.send_at(c.end + ms(2), "OK\r\n");
    };
    pc.peer.set_inputs_at(0, {true, true, false, true}); // before the card is programmed
    pc.peer.set_inputs_at(ms(400), {false, true, true, true});
    pc.peer.set_inputs_at(ms(410), {false, true, false, false});
    pc.peer.send_break_at(ms(700));
    pc.peer.send_error_at(ms(720), 'P', vpc::lsr_pe); // 8N1: no parity bit to be wrong
    pc.peer.send_error_at(ms(740), 'F', vpc::lsr_fe);
    pc.m.keys.push_at(ms(2500), vpc::key_end);
    vpc::run_result r = pc.run({"3F8", "4", "9600", "N", "8", "1", "S.SET"});
    ASSERT_TRUE(r.returned()) << r;
    const auto& ev = pc.events;

    EXPECT_EQ(pc.header, "linea trace 1: card 3F8h IRQ 4 16550A; times in microseconds since "
                         "the card was first programmed");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().kind, "end");
    for (size_t i = 1; i < ev.size(); ++i)
        EXPECT_LE(ev[i - 1].us, ev[i].us) << "line " << i + 2;

    // The format once the program has set it, and never an intermediate one.
    auto formats = only(ev, "format");
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].args, (std::vector<std::string>{"9600", "8N1"}));

    // Every character the far end heard, at its time, and nothing else.
    auto tx = only(ev, "tx");
    const auto& heard = pc.peer.heard();
    ASSERT_EQ(tx.size(), heard.size());
    for (size_t i = 0; i < tx.size(); ++i) {
        EXPECT_EQ(tx[i].us, pc.since_start(heard[i].start)) << i;
        EXPECT_EQ(tx[i].args[0], hex2(heard[i].byte)) << i;
        if (heard[i].byte >= 0x20 && heard[i].byte < 0x7F) {
            ASSERT_EQ(tx[i].args.size(), 2u);
            EXPECT_EQ(tx[i].args[1], std::string("'") + char(heard[i].byte) + "'");
        } else {
            EXPECT_EQ(tx[i].args.size(), 1u);
        }
    }
    EXPECT_EQ(pc.peer.heard_bytes(), "ATZ\rAT\r");

    // DTR and RTS: the levels at the start, then each change the far end saw, at its time.
    std::vector<std::string> want, got;
    bool dtr = false, rts = false;
    want = {"0 dtr 0", "0 rts 0"};
    for (const auto& l : pc.peer.levels()) {
        if (l.dtr != dtr)
            want.push_back(std::to_string(pc.since_start(l.time)) + " dtr " + (l.dtr ? "1" : "0"));
        if (l.rts != rts)
            want.push_back(std::to_string(pc.since_start(l.time)) + " rts " + (l.rts ? "1" : "0"));
        dtr = l.dtr;
        rts = l.rts;
    }
    for (const auto& e : ev)
        if (e.kind == "dtr" || e.kind == "rts")
            got.push_back(std::to_string(e.us) + " " + e.kind + " " + e.args[0]);
    EXPECT_EQ(got, want);

    // @P500 between @D0 and @D1: the wait of 500 ms, and DTR off for as long.
    auto dtrs = only(ev, "dtr");
    ASSERT_EQ(dtrs.size(), 4u); // start, com_open, @D0, @D1
    EXPECT_GE(dtrs[3].us - dtrs[2].us, 500000u);
    EXPECT_LT(dtrs[3].us - dtrs[2].us, 500100u);
    auto waits = only(ev, "wait"), ends = only(ev, "wait-end");
    ASSERT_EQ(waits.size(), 4u); // settling, @P200, @P500, settling at the end
    ASSERT_EQ(ends.size(), 4u);
    const char* lengths[] = {"100", "200", "500", "100"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(waits[i].args[0], lengths[i]);
        EXPECT_EQ(ends[i].us - waits[i].us, std::stoul(lengths[i]) * 1000);
    }
    EXPECT_TRUE(waits[2].us >= dtrs[2].us && ends[2].us <= dtrs[3].us);

    // The far end's modem lines: as they were when the card was programmed, then each
    // change at its time.
    got.clear();
    for (const auto& e : ev)
        if (e.kind == "cts" || e.kind == "dsr" || e.kind == "ri" || e.kind == "dcd")
            got.push_back(std::to_string(e.us) + " " + e.kind + " " + e.args[0]);
    std::string t400 = std::to_string(pc.since_start(ms(400)));
    std::string t410 = std::to_string(pc.since_start(ms(410)));
    EXPECT_EQ(got,
              (std::vector<std::string>{"0 cts 1", "0 dsr 1", "0 ri 0", "0 dcd 1", t400 + " cts 0",
                                        t400 + " ri 1", t410 + " ri 0", t410 + " dcd 0"}));

    // What the far end sent, in order, with what it carried.
    got.clear();
    for (const auto& e : only(ev, "rx")) {
        std::string s = e.args[0];
        for (size_t i = 1; i < e.args.size(); ++i)
            s += " " + e.args[i];
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"4F 'O'", "4B 'K'", "0D", "0A", "00 break", "50 'P'",
                                             "46 'F' framing", "4F 'O'", "4B 'K'", "0D", "0A"}));
    EXPECT_TRUE(only(ev, "overrun").empty());
    EXPECT_TRUE(only(ev, "ring-drop").empty());
}

// The trace only looks: the same session with and without it leaves the same record, every
// port access at the same virtual time, the same wire and the same output.
TEST(trace_test, changes_neither_output_nor_timing) {
    struct outcome {
        std::vector<vpc::port_access> ports;
        std::vector<vpc::sent_char> wire;
        std::string console;
        int status;
    };
    auto session = [](int how) {
        traced_pc pc;
        pc.m.files.add("S.SET", "ATDT123\r\n@P300\r\n@D0\r\n@P100\r\n@D1\r\n");
        pc.peer.on_receive = [](vpc::scripted_peer& p, const vpc::wire_char& c) {
            p.send_at(c.end, std::string(1, char(c.byte + 1)));
        };
        pc.peer.set_inputs_at(ms(350), {true, false, true, false});
        pc.peer.send_at(ms(900), std::string(600, 'x'));
        pc.m.keys.push_at(ms(1200), "hello");
        pc.m.keys.push_at(ms(1500), vpc::key_end);
        vpc::run_result r =
            pc.run({"3F8", "4", "38400", "E", "7", "1", "S.SET"}, how != 0, how == 2);
        EXPECT_TRUE(r.returned()) << r;
        if (how) {
            EXPECT_FALSE(pc.text.empty());
        }
        return outcome{pc.m.rec().ports, pc.m.rec().wire, pc.m.console_bytes(), r.status};
    };
    outcome plain = session(0), text = session(1), vcd = session(2);
    for (const outcome* o : {&text, &vcd}) {
        EXPECT_EQ(o->status, plain.status);
        EXPECT_EQ(o->console, plain.console);
        ASSERT_EQ(o->ports.size(), plain.ports.size());
        for (size_t i = 0; i < plain.ports.size(); ++i) {
            const auto &a = o->ports[i], &b = plain.ports[i];
            ASSERT_TRUE(a.time == b.time && a.port == b.port && a.value == b.value &&
                        a.write == b.write && a.depth == b.depth)
                << "access " << i;
        }
        ASSERT_EQ(o->wire.size(), plain.wire.size());
        for (size_t i = 0; i < plain.wire.size(); ++i)
            EXPECT_TRUE(o->wire[i].c.start == plain.wire[i].c.start &&
                        o->wire[i].c.byte == plain.wire[i].c.byte)
                << "character " << i;
    }
    EXPECT_GT(plain.wire.size(), 10u);
}

// Another program keeps interrupts off for a while (a TSR, a slow BIOS call) while the far
// end streams at 38400: what an 8250 or 16450 loses, and a 16550A's FIFO keeps, shows in
// the trace as overruns, byte for byte what the program never received.
struct overrun_case {
    vpc::chip type;
    vtime held;
    bool loses;
};

// For gtest's messages: the chip and how long interrupts were held off.
void PrintTo(const overrun_case& k, std::ostream* os) {
    *os << vpc::chip_info(k.type).name << " held " << k.held / us(1) << " us";
}

class trace_overrun : public ::testing::TestWithParam<overrun_case> {};

TEST_P(trace_overrun, lost_bytes_are_the_overruns) {
    const overrun_case& k = GetParam();
    traced_pc pc(k.type);
    std::string stream;
    for (int i = 0; i < 60; ++i)
        stream += static_cast<char>('!' + i); // all distinct, no LF
    pc.peer.send_at(ms(300), stream);
    pc.m.at_time(ms(301), [held = k.held](vpc::machine& m) {
        uint16_t flags = m.save_off();
        m.idle(held);
        m.restore(flags);
    });
    pc.m.keys.push_at(ms(600), vpc::key_end);
    vpc::run_result r = pc.run({"3F8", "4", "38400", "N", "8", "1"});
    ASSERT_TRUE(r.returned()) << r;

    // The bytes missing from the output, in order, are the ones the trace says were lost.
    std::string shown = pc.shown(), missing;
    size_t at = 0;
    for (char c : stream) {
        if (at < shown.size() && shown[at] == c)
            ++at;
        else
            missing += c;
    }
    EXPECT_EQ(at, shown.size()) << "the output holds only stream bytes, in order";
    auto overruns = only(pc.events, "overrun");
    std::string lost;
    for (size_t i = 0; i < overruns.size(); ++i) {
        const auto& e = overruns[i];
        ASSERT_EQ(e.args.size(), 4u);
        lost += static_cast<char>(std::stoul(e.args[0], nullptr, 16));
        EXPECT_EQ(e.args[2], "total");
        EXPECT_EQ(e.args[3], std::to_string(i + 1));
        EXPECT_GE(e.us, pc.since_start(ms(301)));
        EXPECT_LE(e.us, pc.since_start(ms(301) + k.held + ms(1)));
    }
    EXPECT_EQ(lost, missing);
    EXPECT_EQ(!missing.empty(), k.loses) << missing.size() << " lost";
    // Every stream byte is on RxD in the trace, lost or not.
    EXPECT_EQ(only(pc.events, "rx").size(), stream.size());
    EXPECT_TRUE(only(pc.events, "ring-drop").empty());
}

INSTANTIATE_TEST_SUITE_P(chips, trace_overrun,
                         ::testing::Values(overrun_case{vpc::chip::ns8250, ms(3), true},
                                           overrun_case{vpc::chip::ns16450, ms(3), true},
                                           overrun_case{vpc::chip::ns16550a, ms(3), false},
                                           overrun_case{vpc::chip::ns16550a, ms(8), true},
                                           overrun_case{vpc::chip::ns8250, us(200), false}),
                         [](const ::testing::TestParamInfo<overrun_case>& i) {
                             // e.g. ns16550a_held_3000us: a name that is the same in every build
                             return std::string("ns") + vpc::chip_info(i.param.type).name +
                                    "_held_" + std::to_string(i.param.held / us(1)) + "us";
                         });

// A script that pauses while the far end streams: the ring fills, and what it drops is in
// the trace, exactly what never reached the output.
TEST(trace_test, ring_drops_are_what_the_output_misses) {
    traced_pc pc;
    pc.m.files.add("S.SET", "@P10000\r\n");
    const size_t n = 40000;
    std::string stream;
    for (size_t i = 0; i < n; ++i)
        stream += static_cast<char>('A' + i % 26);
    pc.peer.send_at(ms(300), stream);
    pc.m.keys.push_at(ms(12000), vpc::key_end);
    vpc::run_result r = pc.run({"3F8", "4", "38400", "N", "8", "1", "S.SET"});
    ASSERT_TRUE(r.returned()) << r;

    uint64_t dropped = 0, last_total = 0;
    auto drops = only(pc.events, "ring-drop");
    ASSERT_FALSE(drops.empty());
    auto wait = only(pc.events, "wait")[1], wait_end = only(pc.events, "wait-end")[1];
    EXPECT_EQ(wait.args[0], "10000");
    // The ring stays full until the pause is over and the program has written out its first
    // block of what it holds.
    uint64_t emptied = 0;
    for (const auto& w : pc.m.rec().console)
        if (pc.since_start(w.time) > wait_end.us) {
            emptied = pc.since_start(w.time);
            break;
        }
    for (const auto& e : drops) {
        dropped += std::stoul(e.args[0]);
        EXPECT_EQ(std::stoul(e.args[2]), dropped);
        last_total = dropped;
        EXPECT_TRUE(e.us > wait.us && e.us <= emptied) << e.us;
    }
    EXPECT_LT(drops[0].us, wait_end.us);
    EXPECT_EQ(last_total, n - pc.shown().size());
    // The ring holds 32,766 bytes: the first drop comes once that many have arrived.
    size_t before_first = 0;
    for (const auto& e : only(pc.events, "rx"))
        if (e.us < drops[0].us) ++before_first;
    EXPECT_GT(before_first, 32766u);
    EXPECT_LT(before_first, 32766u + 16);
    EXPECT_TRUE(only(pc.events, "overrun").empty());
}

// The VCD form on the same kind of session: a header that names the card and the format,
// the signals, and values only at increasing times.
TEST(trace_test, vcd_is_well_formed) {
    traced_pc pc;
    pc.m.files.add("S.SET", "AT\r\n@D0\r\n@P20\r\n@D1\r\n");
    pc.m.keys.push_at(ms(800), vpc::key_end);
    vpc::run_result r = pc.run({"3F8", "4", "2400", "O", "7", "2", "S.SET"}, true, true);
    ASSERT_TRUE(r.returned()) << r;
    std::istringstream in(pc.text);
    std::string line, ids;
    bool defs = true;
    uint64_t last = 0;
    int stamps = 0, dtr_edges = 0;
    char dtr = 0;
    while (std::getline(in, line)) {
        if (defs) {
            if (line.rfind("$comment", 0) == 0) {
                EXPECT_NE(line.find("card 3F8h IRQ 4 16550A, 2400 7O2"), std::string::npos);
            }
            if (line.rfind("$var", 0) == 0) {
                std::istringstream w(line);
                std::string var, type, size, id, name;
                w >> var >> type >> size >> id >> name;
                ids += name + " ";
                if (name == "DTR") dtr = id[0];
            }
            if (line == "$enddefinitions $end") defs = false;
            continue;
        }
        if (line[0] == '#') {
            uint64_t t = std::stoull(line.substr(1));
            if (stamps++) {
                EXPECT_GT(t, last) << line;
            }
            last = t;
        } else if (line.size() == 2 && line[1] == dtr && stamps > 1) {
            ++dtr_edges;
        }
    }
    EXPECT_EQ(ids, "TXD RXD DTR RTS CTS DSR DCD RI TX_DATA RX_DATA WAIT OVERRUN RING_DROP ");
    EXPECT_EQ(dtr_edges, 3); // on at com_open, off at @D0, on at @D1
    EXPECT_GE(last, pc.since_start(ms(800)));
}

// A run stopped while the far end's character is still on the line: the file still ends on
// a time stamp after the last values (a viewer gives the last values no length otherwise).
TEST(trace_test, vcd_ends_on_a_stamp_with_a_character_in_flight) {
    traced_pc pc;
    pc.peer.send_at(ms(200), std::string(4000, 'U')); // back to back past the program's end
    pc.m.keys.push_at(ms(800), vpc::key_end);
    vpc::run_result r = pc.run({"3F8", "4", "2400", "N", "8", "1"}, true, true);
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_FALSE(pc.text.empty());
    ASSERT_EQ(pc.text.back(), '\n');
    size_t last_line = pc.text.rfind('\n', pc.text.size() - 2);
    ASSERT_NE(last_line, std::string::npos);
    EXPECT_EQ(pc.text[last_line + 1], '#') << pc.text.substr(pc.text.size() - 80);
}

} // namespace

namespace {

std::vector<std::string> sigrok_rx(const std::string& vcd, const std::string& options,
                                   const std::string& classes) {
    std::string command =
        "sigrok-cli -i '" + vcd + "' -P uart:" + options + ":rx=RXD -A uart=" + classes + " 2>&1";
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) {
        std::string line = buffer;
        size_t colon = line.find(": ");
        if (colon != std::string::npos) line = line.substr(colon + 2);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

// What the far end got wrong shows on RXD as it would on the wire, and a logic analyser's
// decoder finds it there: a wrong parity bit, a stop bit found spacing, a break.
TEST(trace_test, vcd_carries_the_far_ends_errors) {
    traced_pc pc;
    pc.peer.send_at(ms(300), "A");
    pc.peer.send_error_at(ms(310), 'B', vpc::lsr_pe);
    pc.peer.send_at(ms(320), "C");
    pc.peer.send_error_at(ms(330), 'D', vpc::lsr_fe);
    pc.peer.send_at(ms(340), "E");
    pc.peer.send_break_at(ms(350));
    pc.peer.send_at(ms(360), "F");
    pc.m.keys.push_at(ms(500), vpc::key_end);
    vpc::run_result r = pc.run({"3F8", "4", "9600", "E", "7", "1"}, true, true);
    ASSERT_TRUE(r.returned()) << r;
    std::string vcd = pc.path + ".vcd";
    const std::string format = "baudrate=9600:data_bits=7:parity=even";
    EXPECT_EQ(sigrok_rx(vcd, format, "rx-data"),
              (std::vector<std::string>{"41", "42", "43", "44", "45", "00", "46"}));
    EXPECT_EQ(sigrok_rx(vcd, format, "rx-parity-err"), (std::vector<std::string>{"Parity error"}));
    auto warnings = sigrok_rx(vcd, format, "rx-warnings");
    EXPECT_FALSE(warnings.empty());
    auto breaks = sigrok_rx(vcd, format, "rx-break");
    EXPECT_EQ(breaks.size(), 1u) << ::testing::PrintToString(warnings);
}

} // namespace

namespace {

// The break bit, which linea itself never sets: a program that holds a break and sends a
// character meanwhile. The text trace has the bit and the character it swallowed; the VCD
// holds TXD low all along, which sigrok's decoder calls a break.
TEST(trace_test, break_held_by_the_program) {
    traced_pc pc;
    std::string error;
    auto trace = host::open_trace(pc.path + ".vcd", error);
    auto text = host::open_trace(pc.path, error);
    ASSERT_TRUE(trace && text) << error;
    struct both : vpc::trace_probe {
        vpc::trace_probe *a, *b;
        void programmed(vtime t, const vpc::uart& u) override {
            a->programmed(t, u), b->programmed(t, u);
        }
        void line_control(vtime t, const vpc::uart& u, const vpc::line_format& f,
                          bool dlab) override {
            a->line_control(t, u, f, dlab), b->line_control(t, u, f, dlab);
        }
        void char_sent(const vpc::uart& u, const vpc::wire_char& c) override {
            a->char_sent(u, c), b->char_sent(u, c);
        }
        void break_changed(vtime t, const vpc::uart& u, bool on) override {
            a->break_changed(t, u, on), b->break_changed(t, u, on);
        }
    } tee;
    tee.a = trace.get();
    tee.b = text.get();
    pc.m.set_trace(&tee);
    vpc::run_result r = vpc::run_code(pc.m, [] {
        port_out(0x3FB, 0x80); // DLAB: 9600 baud
        port_out(0x3F8, 12);
        port_out(0x3F9, 0);
        port_out(0x3FB, 0x03); // 8N1
        port_out(0x3F8, 'A');
        wait_ms(5);
        port_out(0x3FB, 0x43); // break on
        port_out(0x3F8, 'B');  // goes nowhere
        wait_ms(20);
        port_out(0x3FB, 0x03); // break off
        wait_ms(5);
        port_out(0x3F8, 'C');
        wait_ms(5);
        return int16_t(0);
    });
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_TRUE(trace->finish(pc.m.now()) && text->finish(pc.m.now()));
    pc.m.set_trace(nullptr);

    std::string header;
    auto events = parse(read_file(pc.path), header);
    std::vector<std::string> got;
    for (const auto& e : events)
        if (e.kind == "tx" || (e.kind == "break" && e.us > 0)) {
            std::string s = e.kind;
            for (const auto& a : e.args)
                s += " " + a;
            got.push_back(s);
        }
    EXPECT_EQ(got, (std::vector<std::string>{"tx 41 'A'", "break 1", "tx 42 'B' in-break",
                                             "break 0", "tx 43 'C'"}));
    auto breaks = only(events, "break");
    ASSERT_EQ(breaks.size(), 3u);
    EXPECT_GE(breaks[2].us - breaks[1].us, 20000u); // the wait and the two port writes
    EXPECT_LT(breaks[2].us - breaks[1].us, 20010u);

    std::string command = "sigrok-cli -i '" + pc.path +
                          ".vcd' -P uart:baudrate=9600:tx=TXD -A uart=tx-data:tx-break 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    EXPECT_EQ(out, "uart-1: 41\nuart-1: 00\nuart-1: Break condition\nuart-1: 43\n");
}

// The host writes the trace out as the session runs (at its turns, up to the machine's
// time): written out at any moments, each form is the same file as one written only at the
// end, and up to each moment it holds what happened before it.
TEST(trace_test, written_out_as_it_runs_the_same_file) {
    for (const char* suffix : {".txt", ".vcd"}) {
        SCOPED_TRACE(suffix);
        std::string files[2];
        for (int live = 0; live < 2; ++live) {
            vpc::machine m;
            vpc::scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
            // A character or two each millisecond, both ways, from 200 ms to about 600 ms.
            peer.send_at(ms(200), "hello" + std::string(150, 'z'));
            peer.send_break_at(ms(380));
            peer.send_at(ms(420), std::string(150, 'x'));
            m.keys.push_at(ms(250), std::string(300, 'k'));
            m.keys.push_at(ms(700), vpc::key_end);
            std::string path = ::testing::TempDir() + "trace_live_" + std::to_string(getpid()) +
                               "_" + std::to_string(live) + suffix;
            std::string error;
            std::unique_ptr<host::line_trace> trace = host::open_trace(path, error);
            ASSERT_TRUE(trace) << error;
            trace->ring = vpc::program_ring;
            m.set_trace(trace.get());
            std::vector<std::pair<vtime, std::string>> seen; // the file at each moment
            for (vtime t = ms(150); live && t < ms(900); t += ms(37) + us(413))
                m.at_time(t, [&, t](vpc::machine& pc) {
                    trace->write_out(pc.now());
                    seen.push_back({t, read_file(path)});
                });
            vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "3F8", "4", "9600", "N", "8", "1"});
            ASSERT_TRUE(r.returned()) << r;
            ASSERT_TRUE(trace->finish(m.now()));
            EXPECT_FALSE(trace->holding());
            EXPECT_GE(seen.size(), live ? 15u : 0u); // up to the run's end, past 800 ms
            files[live] = read_file(path);
            std::remove(path.c_str());
            for (size_t i = 1; i < seen.size(); ++i)
                EXPECT_EQ(seen[i].second.compare(0, seen[i - 1].second.size(), seen[i - 1].second),
                          0)
                    << "the file only grows";
            if (live && std::string(suffix) == ".txt") {
                // "hello" began at 200 ms, its last character ends 5 character times later.
                for (const auto& at : seen) {
                    if (at.first > ms(210)) {
                        EXPECT_NE(at.second.find(" rx 68 'h'"), std::string::npos) << at.first;
                    }
                }
            }
        }
        EXPECT_EQ(files[1], files[0]);
        EXPECT_GT(files[0].size(), 200u);
    }
}

// A trace that runs past 2 GiB (about 107 minutes of VCD at 38400 baud) goes on being
// written whole, as the same session's trace from the start of a file. The file begins
// 64 bytes short of 2 GiB, a hole before them where the filesystem allows one.
TEST(trace_test, written_on_past_two_gibibytes) {
    const off_t start = 0x7FFFFFC0; // 2 GiB - 64
    for (bool vcd : {false, true}) {
        SCOPED_TRACE(vcd ? "vcd" : "text");
        std::string files[2];
        for (int far = 0; far < 2; ++far) {
            vpc::machine m;
            vpc::scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
            peer.send_at(ms(200), "past two gibibytes");
            m.keys.push_at(ms(250), "keys");
            m.keys.push_at(ms(400), vpc::key_end);
            std::string path = ::testing::TempDir() + "trace_2g_" + std::to_string(getpid()) + "_" +
                               std::to_string(far);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            if (far && ftruncate(fd, start) != 0) {
                int why = errno;
                ::close(fd);
                std::remove(path.c_str());
                GTEST_SKIP() << "no file of 2 GiB here: " << std::strerror(why);
            }
            ASSERT_EQ(lseek(fd, 0, SEEK_END), far ? start : 0) << std::strerror(errno);
            auto out = std::make_unique<host::session_file>(fd, path, "LINEA_TRACE", "the trace");
            std::unique_ptr<host::line_trace> trace =
                vcd ? host::make_vcd_trace(std::move(out)) : host::make_text_trace(std::move(out));
            m.set_trace(trace.get());
            vpc::run_result r = vpc::run(m, {"C:\\LINEA.COM", "3F8", "4", "9600", "N", "8", "1"});
            ASSERT_TRUE(r.returned()) << r;
            EXPECT_TRUE(trace->finish(m.now()));
            int back = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(back, 0);
            off_t size = lseek(back, 0, SEEK_END);
            ASSERT_GE(size, far ? start : 0) << std::strerror(errno);
            std::string tail(static_cast<size_t>(size - (far ? start : 0)), '\0');
            EXPECT_EQ(pread(back, &tail[0], tail.size(), far ? start : 0),
                      static_cast<ssize_t>(tail.size()));
            ::close(back);
            std::remove(path.c_str());
            files[far] = tail;
        }
        EXPECT_GT(files[0].size(), 64u + 200u); // well past the 2 GiB mark
        EXPECT_EQ(files[1], files[0]);
    }
}

} // namespace
