// The start-up script sender fed arbitrary files. What must hold: the run ends, with status
// 0; every byte sent came from the file, in order, exactly the ones the format sends; DTR
// and RTS take the levels the @D and @R commands give, in order; every byte and line change
// comes no earlier than the @P pauses before it allow and not much later; bytes the far end
// sends once the script has begun are shown as they came (LF as CR LF), all of them when
// the script outlasts them; the file is closed; the vectors and both masks are as before
// the run.
//
// Input: a flags byte (bit 0: X ends the run after the script, else END typed ends the
// loop; bit 1: a read error at the offset that follows; bit 2: one that clears after the
// first failed read, which must still end the script), a little-endian offset word, then
// the script (bytes the input is too short for are 0). 38400 baud, 8N1, a 16550A at 3F8h on
// IRQ 4.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "oracle.h"
#include "platform/vpc/vpc.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& script, const std::string& got = "",
                       const std::string& want = "") {
    std::fprintf(stderr, "script: %s for %s\n got  %s\n want %s\n", what, vpc::hex(script).c_str(),
                 got.c_str(), want.c_str());
    std::abort();
}

// Standard output redirected to a file, kept.
class kept_output : public vpc::console_device {
  public:
    explicit kept_output(std::string& into) : into_(into) {}
    void write(const uint8_t* bytes, size_t n) override {
        into_.append(reinterpret_cast<const char*>(bytes), n);
    }
    bool is_device() const override { return false; }

  private:
    std::string& into_;
};

struct levels {
    bool dtr, rts;
    bool operator==(const levels& o) const { return dtr == o.dtr && rts == o.rts; }
};

std::string text(const std::vector<levels>& l) {
    std::string out;
    for (const auto& x : l)
        out += std::string(x.dtr ? "D" : "d") + (x.rts ? "R " : "r ");
    return out;
}

} // namespace

// What a run works out and compares, kept from one run to the next: the fuzzer's time goes
// into the program, not into the allocator.
struct scratch {
    std::string script, cut, want_wire, output, answer, want_shown;
    std::vector<oracle::script_event> events;
    std::vector<vpc::vtime> byte_pause, level_pause, got_times;
    std::vector<levels> want_levels, got_levels;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The head's bytes a short input lacks are 0 (an empty input runs an empty script: the
    // fuzzer starts from the coverage of a run).
    uint8_t head[3] = {};
    std::memcpy(head, data, std::min<size_t>(size, 3));
    static scratch kept;
    bool exit_after = head[0] & 1;
    size_t error_at = (head[0] & 2) ? (head[1] | head[2] << 8) : SIZE_MAX;
    std::string& script = kept.script;
    script.assign(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 3),
                  size - std::min<size_t>(size, 3));
    std::string& cut = kept.cut; // what can be read before the error (the whole file with none)
    cut.clear();
    if (error_at < script.size()) cut.assign(script, 0, error_at / 512 * 512);
    const std::string& readable = error_at < script.size() ? cut : script;

    // What the format says: the bytes sent, the line levels, the pauses before each.
    std::vector<oracle::script_event>& events = kept.events;
    oracle::run_script(readable, events);
    std::string& want_wire = kept.want_wire;
    std::vector<vpc::vtime>& byte_pause = kept.byte_pause; // pause time before each byte sent
    want_wire.clear();
    byte_pause.clear();
    std::vector<levels>& want_levels = kept.want_levels;
    std::vector<vpc::vtime>& level_pause = kept.level_pause;
    want_levels.assign(1, {true, true});
    level_pause.assign(1, 0);
    vpc::vtime paused = 0;
    for (const auto& e : events) {
        if (e.what == oracle::script_event::send) {
            want_wire += static_cast<char>(e.value);
            byte_pause.push_back(paused);
        } else if (e.what == oracle::script_event::pause) {
            paused += vpc::ms(e.value);
        } else {
            levels l = want_levels.back();
            (e.what == oracle::script_event::dtr ? l.dtr : l.rts) = e.value != 0;
            if (!(l == want_levels.back())) {
                want_levels.push_back(l);
                level_pause.push_back(paused);
            }
        }
    }

    vpc::machine m;
    m.set_recording(false);
    m.set_polls_rest(true); // the fuzzer's time goes into scripts, not into polls
    m.limit.time = paused + vpc::sec(60);
    vpc::scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
    peer.expect_to_hear(want_wire.size());
    m.files.add("S.SET", script);
    if (error_at < script.size())
        m.files.read_error_at("S.SET", error_at, head[0] & 4 ? 1 : vpc::memory_disk::forever);
    if (!exit_after) m.keys.push(vpc::key_end);
    vpc::vtime opened = 0;
    m.before_port(0x3FC, vpc::access::write, [&opened](vpc::machine& pc) { opened = pc.now(); });
    std::string& output = kept.output;
    output.clear();
    m.set_console(std::make_unique<kept_output>(output));
    // The far end answers once the script has begun to send (the first Line Status read is
    // the first byte's wait for the transmitter): the script's last bytes, reversed.
    struct far_end {
        vpc::scripted_peer& peer;
        std::string answer;
        vpc::vtime script_began = 0;
        bool answered = false;
    } far{peer, std::move(kept.answer)};
    far.answer.assign(script.rbegin(), script.rbegin() + std::min<size_t>(script.size(), 64));
    // One reference captured: the hook fits in the std::function, with no allocation.
    m.before_port(0x3FD, vpc::access::read, [&far](vpc::machine& pc) {
        far.script_began = pc.now();
        far.answered = true;
        far.peer.send_at(pc.now(), far.answer);
    });
    const std::string& answer = far.answer;
    const vpc::vtime& script_began = far.script_began;
    const bool& answered = far.answered;
    far_address before[256];
    for (int n = 0; n < 256; ++n)
        before[n] = m.ivt(static_cast<uint8_t>(n));
    uint8_t masks[2] = {m.pic_mask(0), m.pic_mask(1)};
    static const std::vector<std::string> argv[2] = {
        {"C:\\LINEA.COM", "3f8", "4", "38400", "n", "8", "1", "S.SET"},
        {"C:\\LINEA.COM", "3f8", "4", "38400", "n", "8", "1", "S.SET", "X"}};
    vpc::run_result r = vpc::run(m, argv[exit_after]);
    if (!r.returned()) fail("the run did not end", script);
    if (r.status != 0) fail("exit status", script);

    const std::vector<vpc::wire_char>& heard = peer.heard();
    bool same_bytes = heard.size() == want_wire.size();
    for (size_t i = 0; same_bytes && i < heard.size(); ++i)
        same_bytes = heard[i].byte == static_cast<uint8_t>(want_wire[i]);
    if (!same_bytes)
        fail("the bytes on the line", script, vpc::hex(peer.heard_bytes()), vpc::hex(want_wire));
    // The script starts once the port has settled for 100 ms.
    vpc::vtime start = opened + vpc::ms(100);
    const vpc::vtime per_step = vpc::ms(1); // a byte's frame and the program's own work
    for (size_t i = 0; i < want_wire.size(); ++i) {
        vpc::vtime t = peer.heard()[i].start;
        if (t < start + byte_pause[i]) fail("a byte sent before its pause ended", script);
        if (t > start + byte_pause[i] + per_step * (events.size() + 10))
            fail("a byte sent far later than its pauses", script);
    }
    std::vector<levels>& got_levels = kept.got_levels;
    std::vector<vpc::vtime>& got_times = kept.got_times;
    got_levels.clear();
    got_times.clear();
    bool open = false;
    for (const auto& l : peer.levels()) {
        levels x = {l.dtr, l.rts};
        open = open || (x.dtr && x.rts);
        if (!open || (!got_levels.empty() && got_levels.back() == x)) continue;
        got_levels.push_back(x);
        got_times.push_back(l.time);
    }
    if (!(got_levels == want_levels))
        fail("DTR and RTS", script, text(got_levels), text(want_levels));
    for (size_t i = 1; i < got_times.size(); ++i)
        if (got_times[i] < start + level_pause[i]) fail("a line changed before its pause", script);

    // After the opening: what came, LF as CR LF; all of it when the script ran on for a while
    // after the last byte came (two character times, and the pass that shows it).
    size_t opening = output.find("ENABLED\r\n\r\n");
    if (opening == std::string::npos) fail("no FIFO report", script, vpc::hex(output));
    std::string_view shown = std::string_view(output).substr(opening + 11);
    std::string& want_shown = kept.want_shown;
    want_shown.clear();
    for (char c : answer)
        want_shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (!answered && !shown.empty())
        fail("bytes shown that never came", script, vpc::hex(std::string(shown)));
    if (answered && want_shown.compare(0, shown.size(), shown) != 0)
        fail("received bytes shown out of order or changed", script, vpc::hex(std::string(shown)),
             vpc::hex(want_shown));
    vpc::vtime last_came = script_began + static_cast<vpc::vtime>(answer.size()) * vpc::us(261);
    vpc::vtime last_sent = want_wire.empty() ? 0 : peer.heard().back().start;
    if (answered && last_sent > last_came + vpc::ms(3) && shown != want_shown)
        fail("received bytes lost", script, vpc::hex(std::string(shown)), vpc::hex(want_shown));

    if (m.files.open_now() != 0) fail("the file left open", script);
    for (int n = 0; n < 256; ++n)
        if (m.ivt(static_cast<uint8_t>(n)) != before[n]) fail("a vector not given back", script);
    if (m.pic_mask(0) != masks[0] || m.pic_mask(1) != masks[1])
        fail("a mask not given back", script);
    kept.answer = std::move(far.answer); // its room, for the next run
    return 0;
}
