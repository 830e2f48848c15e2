// The Linux key translator fed arbitrary terminal input. What must hold: every input ends
// (once the terminal has been quiet for the escape wait, nothing is held back); no key is
// swallowed (the DOS key stream never has a 00h without its scan code, so a key typed
// after any input comes out as itself); pieces make no difference (the input fed in pieces
// at one moment gives what it gives whole); input without ESC comes out byte for byte
// (NUL as Ctrl-@, 00h 03h; DEL as Backspace, 08h). Bytes from a pipe keep the same rules.
//
// Input: a byte giving the size of the pieces (1-16), then the terminal's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/terminal_keys.h"
#include "platform/vpc/record.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input, const std::string& got) {
    std::fprintf(stderr, "keys: %s for %s\n got %s\n", what, vpc::hex(input).c_str(),
                 vpc::hex(got).c_str());
    std::abort();
}

// Whether the stream reads as DOS keys: every 00h has a scan code behind it. Gives the
// last key ("" for none).
bool dos_keys(const std::string& s, std::string& last) {
    last.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0) {
            last = s.substr(i, 1);
            continue;
        }
        if (i + 1 == s.size() || s[i + 1] == 0) return false;
        last = s.substr(i, 2);
        ++i;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = data[0] % 16 + 1;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const vpc::vtime quiet = host::key_translator::escape_wait;

    host::key_translator whole;
    whole.feed(input, 0);
    std::string out = whole.take(0);
    out += whole.take(quiet);
    if (whole.holding()) fail("still holding after the escape wait", input, out);

    host::key_translator pieces;
    std::string out_pieces;
    for (size_t at = 0; at < input.size(); at += piece) {
        pieces.feed(input.substr(at, piece), 0);
        out_pieces += pieces.take(0);
    }
    out_pieces += pieces.take(quiet);
    if (out_pieces != out) fail("pieces give other keys", input, out_pieces);

    // A key typed afterwards is itself.
    whole.feed("q", 3 * quiet);
    std::string after = out + whole.take(3 * quiet);
    std::string last;
    if (!dos_keys(after, last)) fail("a 00h without its scan code", input, after);
    if (last != "q") fail("the next key swallowed", input, after);

    if (input.find('\x1B') == std::string::npos) {
        std::string want;
        for (char c : input)
            want += c == 0      ? std::string("\0\x03", 2)
                    : c == 0x7F ? std::string("\x08")
                                : std::string(1, c);
        if (out != want) fail("plain bytes changed", input, out);
    }

    std::string piped = host::dos_keys_for_bytes(input) + "q";
    if (!dos_keys(piped, last) || last != "q") fail("piped bytes swallow a key", input, piped);
    return 0;
}
