// number_scan fed arbitrary text and arbitrary files. What must hold: the same result as the
// conversion's rule (converted or not, the low 16 bits, the caller's value left alone when
// nothing converts); from a file, the bytes after the number come out next, in order, up to
// the end or the first failed read, and -1 for good after that.
//
// Input: one mode byte (bit 0: a file, else a text; bit 1: base 16, texts only, as the
// program reads files in base 10 only; bit 2: the file's read error clears after one
// failed read, which must still end the file), then for a file two little-endian words: how many
// bytes are read before the number, and the offset of a read error (FFFFh: none); the rest
// is the text (up to its first 00h) or the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oracle.h"
#include "platform/pc.h"
#include "platform/vpc/vpc.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
    std::fprintf(stderr, "number_scan: %s for %s\n", what, vpc::hex(input).c_str());
    std::abort();
}

void check_text(const std::string& text, unsigned base) {
    uint16_t value = 0xBEEF;
    bool converted = number_scan(text.c_str(), static_cast<uint16_t>(base), &value);
    oracle::scan want = oracle::scan_number(text, 0, base, false);
    if (converted != want.converted) fail("converted or not", text);
    if (value != (want.converted ? want.value : 0xBEEF)) fail("value", text);
}

void check_file(const std::string& bytes, size_t skip, size_t error_at, bool clears) {
    // The disk fails the whole 512-byte read that reaches the bad offset.
    std::string readable = bytes;
    if (error_at < bytes.size()) readable = bytes.substr(0, error_at / 512 * 512);
    skip = readable.empty() ? 0 : skip % (readable.size() + 1);
    oracle::scan want = oracle::scan_number(readable, skip, 10, true);

    vpc::machine m;
    m.set_recording(false);
    m.files.add("N.TXT", bytes);
    if (error_at < bytes.size())
        m.files.read_error_at("N.TXT", error_at, clears ? 1 : vpc::memory_disk::forever);
    bool converted = false;
    uint16_t value = 0xBEEF;
    std::string rest;
    vpc::run_result r = vpc::run_code(m, [&] {
        pc_file* f = file_open_read("N.TXT");
        for (size_t i = 0; i < skip; ++i)
            file_get_byte(f);
        converted = number_scan(f, 10, &value);
        for (int16_t c; (c = file_get_byte(f)) >= 0;)
            rest += static_cast<char>(c);
        if (file_get_byte(f) != -1) fail("a byte after the end", bytes);
        file_close(f);
        return int16_t(0);
    });
    if (!r.returned()) fail("the run did not return", bytes);
    if (converted != want.converted) fail("converted or not (file)", bytes);
    if (value != (want.converted ? want.value : 0xBEEF)) fail("value (file)", bytes);
    if (rest != readable.substr(want.stop)) fail("the bytes after the number", bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!(mode & 1)) {
        check_text(rest.substr(0, rest.find('\0')), mode & 2 ? 16 : 10);
        return 0;
    }
    if (rest.size() < 4) return 0;
    size_t skip = static_cast<uint8_t>(rest[0]) | static_cast<uint8_t>(rest[1]) << 8;
    size_t error_at = static_cast<uint8_t>(rest[2]) | static_cast<uint8_t>(rest[3]) << 8;
    if (error_at == 0xFFFF) error_at = SIZE_MAX;
    check_file(rest.substr(4), skip, error_at, mode & 4);
    return 0;
}
