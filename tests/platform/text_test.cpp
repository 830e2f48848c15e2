// Number conversion, upper-casing, the file-name part of a path, console formatting and
// the buffering of standard output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/vpc/vpc.h"

namespace {

// One conversion from a text. Where converts is false, value is not looked at: the test then
// expects the variable's old content.
struct scan_case {
    const char* text;
    uint16_t base;
    bool converts;
    uint16_t value;
};

// gtest finds this function by argument-dependent lookup, so it must stay in scan_case's
// namespace. Without it a failing case would be shown as raw bytes.
void PrintTo(const scan_case& c, std::ostream* os) {
    *os << '"' << c.text << "\" base " << c.base;
}

// The case's name: the base, then the text with each sign spelled out ("- 5" in base 10 is
// base10_minus_space_5), as a test's name holds only letters, digits and underscores.
std::string scan_name(const ::testing::TestParamInfo<scan_case>& i) {
    static const struct {
        char sign;
        const char* word;
    } words[] = {{'-', "minus"}, {'+', "plus"}, {'.', "dot"}, {' ', "space"},
                 {'\t', "tab"},  {'\r', "cr"},  {'\n', "lf"}};
    std::string name = "base" + std::to_string(i.param.base);
    if (!*i.param.text) return name + "_empty";
    bool in_run = false; // within a run of letters and digits
    // For "-200" in base 16 the sign adds _minus, the 2 opens a run and adds _2, and the zeros
    // join it: base16_minus_200. A sign ends the run, so the digits after it get an underscore of
    // their own.
    for (const char* p = i.param.text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            if (!in_run) name += '_';
            name += *p;
            in_run = true;
            continue;
        }
        const char* word = nullptr;
        for (const auto& w : words)
            if (w.sign == *p) word = w.word;
        name += '_';
        // A character that is not in the table becomes x and its decimal code, which keeps the
        // name legal.
        name += word ? word : "x" + std::to_string(static_cast<unsigned char>(*p));
        in_run = false;
    }
    return name;
}

class number_scan_text : public ::testing::TestWithParam<scan_case> {};

TEST_P(number_scan_text, converts_as_percent_x_d_u) {
    const scan_case& c = GetParam();
    uint16_t value = 0xBEEF; // kept when nothing converts
    EXPECT_EQ(number_scan(c.text, c.base, &value), c.converts) << c.text;
    EXPECT_EQ(value, c.converts ? c.value : 0xBEEF) << c.text;
}

// The result is the low 16 bits of a 32-bit number: 65539 gives 65539 - 65536 = 3, hexadecimal
// 10200 gives 0200h, and -200 gives FE00h. Scanning stops at the first character that does not
// fit, so 3F8h gives 3F8h and 7.5 gives 7. The 0x prefix counts in base 16 alone: in base 10, 0x5
// converts to the 0 before the x. A sign with no digit directly after it converts nothing.
INSTANTIATE_TEST_SUITE_P(
    cases, number_scan_text,
    ::testing::Values(scan_case{"3f8", 16, true, 0x3F8}, scan_case{"0x3F8", 16, true, 0x3F8},
                      scan_case{"0X3f8", 16, true, 0x3F8}, scan_case{"3F8h", 16, true, 0x3F8},
                      scan_case{"0x", 16, true, 0}, scan_case{"xyz", 16, false, 0},
                      scan_case{"-200", 16, true, 0xFE00}, scan_case{"10200", 16, true, 0x0200},
                      scan_case{" \t+1f", 16, true, 0x1F}, scan_case{"", 16, false, 0},
                      scan_case{"-", 16, false, 0}, scan_case{"+", 10, false, 0},
                      scan_case{"FFFFFFFFF", 16, true, 0xFFFF},  // saturates at 7FFFFFFFh
                      scan_case{"-FFFFFFFFF", 16, true, 0x0000}, // saturates at 80000000h
                      scan_case{"FFFFFFFF", 16, true, 0xFFFF}, scan_case{"+7", 10, true, 7},
                      scan_case{"-1", 10, true, 0xFFFF}, scan_case{"010", 10, true, 10},
                      scan_case{"abc", 10, false, 0}, scan_case{"99999999999", 10, true, 0xFFFF},
                      scan_case{"-99999999999", 10, true, 0x0000},
                      scan_case{"4294967295", 10, true, 0xFFFF}, scan_case{"65539", 10, true, 3},
                      scan_case{"40000", 10, true, 40000}, scan_case{"7.5", 10, true, 7},
                      scan_case{"\r\n 12", 10, true, 12}, scan_case{"0x5", 10, true, 0},
                      scan_case{"1a", 10, true, 1}, scan_case{"- 5", 10, false, 0}),
    scan_name);

// Reads a number from a file on the virtual disk, then the byte after it.
struct file_scan_result {
    bool converts;
    uint16_t value;
    // Wider than a byte, so that -1 at the end of the file differs from a byte FFh.
    int16_t next;
};

file_scan_result scan_file(const std::string& bytes, size_t skip = 0) {
    vpc::machine m;
    m.files.add("N.TXT", bytes);
    file_scan_result out{};
    // The file calls run as the program inside the simulated machine; out is captured by reference
    // to bring the results back.
    vpc::run_code(m, [&] {
        pc_file* f = file_open_read("N.TXT");
        for (size_t i = 0; i < skip; ++i)
            file_get_byte(f);
        // A marker that comes back unchanged when number_scan stores nothing.
        out.value = 0xBEEF;
        out.converts = number_scan(f, 10, &out.value);
        out.next = file_get_byte(f);
        file_close(f);
        return int16_t(0);
    });
    return out;
}

// Leading white space and a sign are used up even if no number follows: "+\n" leaves the newline,
// and three spaces leave the end of the file. In the overflow row nine nines still fit in 31 bits,
// the tenth exceeds 2147483647 and is taken, and the eleventh is the 9 read next.
TEST(number_scan_file, leaves_the_ending_character_unread) {
    struct {
        std::string bytes;
        bool converts;
        uint16_t value;
        int16_t next;
    } cases[] = {
        {"\r\n250\r\n", true, 250, 0x0D},
        {"12ab", true, 12, 'a'},
        {"-5x", true, 0xFFFB, 'x'},
        {"65537 ", true, 1, ' '},
        {"   ", false, 0xBEEF, -1},
        {"abc", false, 0xBEEF, 'a'},
        {"+\n", false, 0xBEEF, '\n'},
        {"7", true, 7, -1},
        // The digit that overflows is taken; the ones after it stay unread.
        {"99999999999Z", true, 0xFFFF, '9'},
    };
    for (const auto& c : cases) {
        file_scan_result r = scan_file(c.bytes);
        EXPECT_EQ(r.converts, c.converts) << vpc::hex(c.bytes);
        EXPECT_EQ(r.value, c.value) << vpc::hex(c.bytes);
        EXPECT_EQ(r.next, c.next) << vpc::hex(c.bytes);
    }
}

// The 510 skipped bytes leave room for just the digits 1 and 2 in the first 512, so the number
// continues in the next block. 123456 - 65536 = 57920 is the value expected.
TEST(number_scan_file, reads_across_the_512_byte_buffer) {
    std::string bytes(510, 'x');
    bytes += "123456;";
    file_scan_result r = scan_file(bytes, 510);
    EXPECT_TRUE(r.converts);
    EXPECT_EQ(r.value, static_cast<uint16_t>(123456 & 0xFFFF));
    EXPECT_EQ(r.next, ';');
}

// 1300 steps of 7 run through all 256 byte values, as 7 and 256 share no factor, and the length of
// 1304 passes two 512-byte blocks. The bytes added at the end are those a text mode might change
// or stop at: CR LF, 1Ah, and FFh, which must not turn into -1.
TEST(file_get_byte, gives_every_byte_untranslated_then_minus_one_for_good) {
    std::string bytes;
    for (int i = 0; i < 1300; ++i)
        bytes += static_cast<char>(i * 7);
    bytes += "\r\n\x1A\xFF";
    vpc::machine m;
    m.files.add("B.BIN", bytes);
    std::string got;
    int16_t after[3] = {};
    vpc::run_code(m, [&] {
        pc_file* f = file_open_read("B.BIN");
        // The loop variable stays an int16_t until after the test for the end; narrowed to a char
        // first, a byte of 80h or more could look negative and stop the loop early.
        for (int16_t c; (c = file_get_byte(f)) >= 0;)
            got += static_cast<char>(c);
        for (int16_t& a : after)
            a = file_get_byte(f);
        file_close(f);
        return int16_t(0);
    });
    EXPECT_EQ(got, bytes);
    for (int16_t a : after)
        EXPECT_EQ(a, -1);
}

// The error is set at 1024, so the two 512-byte blocks before it must still arrive in full. From
// there on the reader gives -1 as at an ordinary end, and a caller cannot tell the two apart by
// that value.
TEST(file_get_byte, a_read_error_ends_the_file) {
    vpc::machine m;
    m.files.add("E.BIN", std::string(2000, 'e'));
    m.files.read_error_at("E.BIN", 1024);
    int count = 0;
    int16_t after = 0;
    vpc::run_code(m, [&] {
        pc_file* f = file_open_read("E.BIN");
        while (file_get_byte(f) >= 0)
            ++count;
        after = file_get_byte(f);
        file_close(f);
        return int16_t(0);
    });
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(after, -1);
    // The failed read must not keep file_close from giving the handle back.
    EXPECT_EQ(m.files.open_now(), 0u);
}

TEST(file_open_read, gives_none_for_a_missing_or_refused_file) {
    vpc::machine m;
    m.files.add("LOCKED.SET", "x");
    // The file exists but its opening is made to fail, a different path from a name that is not
    // there.
    m.files.fail_open("LOCKED.SET");
    bool missing = true, refused = true;
    vpc::run_code(m, [&] {
        missing = file_open_read("NOPE.SET") == nullptr;
        refused = file_open_read("LOCKED.SET") == nullptr;
        file_close(nullptr); // none: nothing happens
        return int16_t(0);
    });
    EXPECT_TRUE(missing);
    EXPECT_TRUE(refused);
}

// The range starts at -1, the value file_get_byte gives at the end of a file, which must pass
// through unchanged. Codes from 128 up stay as they are too, so accented letters are not
// converted.
TEST(char_upper, changes_only_a_to_z) {
    for (int c = -1; c < 256; ++c) {
        int16_t want = (c >= 'a' && c <= 'z') ? int16_t(c - 32) : int16_t(c);
        EXPECT_EQ(char_upper(int16_t(c)), want) << c;
    }
}

TEST(path_file_name, takes_the_name_without_extension_up_to_8_characters) {
    struct {
        std::string path, name;
    } cases[] = {
        {"C:\\UTIL\\DURE.EXE", "DURE"},
        {"C:\\LINEA.COM", "LINEA"},
        {"build/linea", "linea"},
        {"linea", "linea"},
        {"A:PROG.COM", "PROG"},
        {"C:\\DIR\\", ""},
        {"dir/", ""},
        {"", ""},
        {"   X.COM", "X"},
        {"LONGFILENAME.EXE", "LONGFILE"},
        {"C:\\A.B\\NAME", "NAME"},
        {"a.b.c", "a.b"},
        {".hidden", ""},
        {"C:/mixed\\seps/TOOL.EXE", "TOOL"},
        // Only the first 80 characters count.
        {std::string(78, 'd') + "\\ABCDEF.COM", "A"},
    };
    for (const auto& c : cases) {
        char name[9];
        // Room for 8 characters and the end zero. The filling makes sure that a zero found in the
        // buffer was written by path_file_name, also for an empty name.
        std::memset(name, 'Q', sizeof name);
        path_file_name(c.path.c_str(), name);
        EXPECT_EQ(std::string(name), c.name) << c.path;
    }
}

// Everything written to standard output during body, as DOS saw it.
std::string printed(const std::function<void()>& body, bool redirected = false) {
    vpc::machine m;
    m.redirect_stdout(redirected);
    vpc::run_code(m, [&] {
        // The buffering is chosen before the first output, after redirect_stdout has settled where
        // standard output goes.
        console_choose_buffering();
        body();
        // Redirected output may still wait in the buffer; without the flush its last part would be
        // missing from console_bytes.
        console_flush();
        return int16_t(0);
    });
    return m.console_bytes();
}

// Numbers are taken as 16 bits wide although the host's int is wider: FFFFh prints as -1 with %d
// and as 65535 with %u. A newline gains a CR in front, but a CR standing alone is left as it is.
TEST(console_print, converts_x_d_u_c_s) {
    struct {
        std::function<void()> print;
        std::string want;
    } cases[] = {
        {[] { console_print("%X", 0x3F8); }, "3F8"},
        {[] { console_print("%X", 0); }, "0"},
        {[] { console_print("%X", 0xFFFF); }, "FFFF"},
        {[] { console_print("%X", 0xFE00); }, "FE00"},
        {[] { console_print("%d", 0xFFFF); }, "-1"},
        {[] { console_print("%d", 0x8000); }, "-32768"},
        {[] { console_print("%d", 32767); }, "32767"},
        {[] { console_print("%d", 0); }, "0"},
        {[] { console_print("%u", 0xFFFF); }, "65535"},
        {[] { console_print("%u", 0); }, "0"},
        {[] { console_print("%c%c", 'E', 's'); }, "Es"},
        {[] { console_print("(%s)", "C:\\X.SET"); }, "(C:\\X.SET)"},
        {[] { console_print("%s", ""); }, ""},
        {[] { console_print("%X,%d,%u,%c,%d,%d\n", 0x3F8, 4, 9600, 'E', 8, 1); },
         "3F8,4,9600,E,8,1\r\n"},
        {[] { console_print("a\nb\rc"); }, "a\r\nb\rc"},
        {[] { console_print("100%%"); }, "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed(c.print), c.want);
}

// 256 bytes go in and 257 must come out, the extra one being the CR before 0Ah. Zero, 1Ah and the
// CR itself get no special treatment.
TEST(console_put, writes_lf_as_cr_lf_and_every_other_byte_unchanged) {
    std::string want;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x0A) want += '\r';
        want += static_cast<char>(b);
    }
    EXPECT_EQ(printed([] {
                  for (int b = 0; b < 256; ++b)
                      console_put(static_cast<uint8_t>(b));
              }),
              want);
}

// n letters, a to z over and over, put one by one.
template <int n> void put_letters() {
    for (int i = 0; i < n; ++i)
        console_put(static_cast<uint8_t>('a' + i % 26));
}

// Must build the same sequence as put_letters, since it is the expected text for its output.
std::string letters(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// A full block goes out as one write and the flush adds the rest: 1100 letters give 512 + 512 +
// 76, and the newline's two bytes make the last write 78. At exactly 512 or 1024 the flush must
// not add an empty write. On a device 1100 letters and a newline are 1102 writes of one byte.
TEST(console_put, unbuffered_on_a_device_in_512_byte_blocks_when_redirected) {
    struct {
        bool redirected;
        // A plain function pointer, which lambdas without captures convert to. put_letters takes
        // its count as a template argument for this reason: put_letters<10> is a function without
        // parameters.
        void (*print)();
        std::string shown;          // all the writes together
        std::vector<size_t> writes; // each write's size, in order
    } cases[] = {
        {false, [] { console_print("a\n%X", 0x3F8); }, "a\r\n3F8", {1, 1, 1, 1, 1, 1}},
        {false,
         [] {
             put_letters<1100>();
             console_put('\n');
         },
         letters(1100) + "\r\n", std::vector<size_t>(1102, 1)}, // two writes for the LF
        {true, put_letters<10>, letters(10), {10}},
        {true, put_letters<511>, letters(511), {511}},
        {true, put_letters<512>, letters(512), {512}},
        {true, put_letters<1024>, letters(1024), {512, 512}},
        {true, put_letters<1100>, letters(1100), {512, 512, 76}},
        {true,
         [] {
             put_letters<1100>();
             console_put('\n');
         },
         letters(1100) + "\r\n",
         {512, 512, 78}},
    };
    for (const auto& c : cases) {
        vpc::machine m;
        m.redirect_stdout(c.redirected);
        vpc::run_code(m, [&] {
            console_choose_buffering();
            c.print();
            console_flush();
            return int16_t(0);
        });
        std::vector<size_t> sizes;
        // The machine's record keeps the writes apart, so their sizes show the buffering, which
        // the joined text from console_bytes cannot.
        for (const auto& w : m.rec().console)
            sizes.push_back(w.bytes.size());
        EXPECT_EQ(sizes, c.writes)
            << (c.redirected ? "redirected: " : "device: ") << c.shown.size() << " bytes";
        EXPECT_EQ(m.console_bytes(), c.shown);
    }
}

} // namespace
