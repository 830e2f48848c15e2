// The command line fed arbitrary argument vectors. What must hold: the run returns, and its
// standard output and exit status are what the checks say (the banner with the program's
// name, then the first failing check's message with the value read and the usage text and
// status 1; or the key help with the echo of the settings, the FIFO report, the script or
// its missing-file message, and status 0 or 1); nothing but the script reaches the line.
//
// Input: the entries, entry 0 first, separated by 00h bytes (at most 12 are taken). The
// disk holds A.SET ("AT" CR LF) and E.SET (empty); a 16550A sits at 3F8h on IRQ 4; END waits on the
// keyboard.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "oracle.h"
#include "platform/vpc/vpc.h"

namespace {

[[noreturn]] void fail(const char* what, const std::vector<std::string>& argv,
                       const std::string& got = "", const std::string& want = "") {
    std::fprintf(stderr, "command line: %s for", what);
    for (const auto& a : argv)
        std::fprintf(stderr, " [%s]", vpc::hex(a).c_str());
    std::fprintf(stderr, "\n got  %s\n want %s\n", vpc::hex(got).c_str(), vpc::hex(want).c_str());
    std::abort();
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (oracle::upper(static_cast<unsigned char>(a[i])) !=
            oracle::upper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> argv(1);
    for (size_t i = 0; i < size && argv.size() <= 12; ++i) {
        if (data[i] == 0)
            argv.emplace_back();
        else
            argv.back() += static_cast<char>(data[i]);
    }
    if (argv.size() > 12) argv.pop_back();

    oracle::command_line want = oracle::check_command_line(argv);
    std::string wire;
    // A card decoded at another offset (3F9h-3FFh) answers with one of its other
    // registers there: the report may read either way.
    bool either_report = false;
    if (want.runs) {
        want.output += want.addr == 0x3F8 ? "UARTS FIFO IS PRESENT AND ENABLED\n\n"
                                          : "UARTS FIFO IS NOT PRESENT\n\n";
        either_report = want.addr > 0x3F8 && want.addr <= 0x3FF;
        if (!want.script.empty()) {
            if (same_name(want.script, "A.SET")) {
                wire = "AT\r";
            } else if (!same_name(want.script, "E.SET")) {
                want.output += "\nNon esiste il file " + want.script + "\n";
                want.status = 1;
            }
        }
    }

    vpc::machine m;
    m.set_polls_rest(true); // the fuzzer's time goes into command lines, not into polls
    m.add_uart(0x3F8, 4).connect_peer();
    m.files.add("A.SET", "AT\r\n");
    m.files.add("E.SET", "");
    m.keys.push(vpc::key_end);
    m.redirect_stdout();
    far_address before[256];
    for (int n = 0; n < 256; ++n)
        before[n] = m.ivt(static_cast<uint8_t>(n));
    uint8_t masks[2] = {m.pic_mask(0), m.pic_mask(1)};
    vpc::run_result r = vpc::run(m, argv);
    if (!r.returned()) fail("the run did not return", argv);

    std::string got = m.console_bytes();
    std::string expected = oracle::crlf(want.output);
    std::string other = expected;
    if (either_report) {
        std::string absent = oracle::crlf("UARTS FIFO IS NOT PRESENT\n\n");
        other.replace(other.find(absent), absent.size(),
                      oracle::crlf("UARTS FIFO IS PRESENT AND ENABLED\n\n"));
    }
    if (got != expected && got != other) fail("standard output", argv, got, expected);
    if ((r.status & 0xFF) != want.status) fail("exit status", argv);
    if (want.addr == 0x3F8 && m.rec().wire_bytes(0x3F8) != wire)
        fail("the line", argv, m.rec().wire_bytes(0x3F8), wire);
    if (!want.runs && !m.rec().ports.empty()) fail("a port touched after a refused check", argv);
    for (int n = 0; n < 256; ++n)
        if (m.ivt(static_cast<uint8_t>(n)) != before[n]) fail("a vector not given back", argv);
    if (m.pic_mask(0) != masks[0] || m.pic_mask(1) != masks[1]) fail("a mask not given back", argv);
    if (m.files.open_now() != 0) fail("a file left open", argv);
    return 0;
}
