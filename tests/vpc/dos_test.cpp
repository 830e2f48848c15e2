// DOS and BIOS as the program meets them: the keyboard (0Bh, 07h, Ctrl-C), standard
// output (40h), the BIOS screen, and files (3Dh, 3Fh, 3Eh).
#include "machine_fixture.h"
#include "platform/dos_services.h"

using namespace vpc;

namespace {

// The handler takes no arguments and returns nothing, so it reports through this file-level
// counter. The fixture sets it to zero for each test, which lets a test expect an exact count.
int ctrl_c_seen;
void on_ctrl_c() {
    ++ctrl_c_seen;
}

struct dos : machine_fixture {
    dos() { ctrl_c_seen = 0; }
};

// End is an extended key: DOS hands it over as two bytes, 00h and then the scan code 4Fh. The
// first read has to wait until 40 ms for the key; the second byte is then ready at once, and only
// after it is the queue empty.
TEST_F(dos, key_read_waits_for_a_key_with_the_clock_running) {
    m.keys.push_at(ms(40), key_end);
    EXPECT_FALSE(key_ready());
    EXPECT_EQ(key_read(), 0x00);
    // The two bounds belong together: the read must not return before the key is pressed, nor more
    // than 100 us after it.
    EXPECT_GE(m.now(), ms(40));
    EXPECT_LT(m.now(), ms(40) + us(100));
    EXPECT_TRUE(key_ready());
    EXPECT_EQ(key_read(), 0x4F);
    EXPECT_FALSE(key_ready());
}

// Each extended key costs two reads, 00h and the scan code. The codes don't run on evenly: F1 to
// F10 are 3Bh to 44h, but F11 jumps to 85h. A letter with Alt gives the same code in either case,
// since Alt belongs to the key and not to the character.
TEST_F(dos, named_keys_are_the_bytes_function_07h_gives) {
    struct {
        std::string key;
        uint8_t scan;
    } cases[] = {
        {key_end, 0x4F},      {key_alt_x, 0x2D},    {key_alt_r, 0x13},    {key_alt_d, 0x20},
        {key_f1, 0x3B},       {key_f(10), 0x44},    {key_f(11), 0x85},    {key_f12, 0x86},
        {key_home, 0x47},     {key_pgup, 0x49},     {key_pgdn, 0x51},     {key_up, 0x48},
        {key_down, 0x50},     {key_left, 0x4B},     {key_right, 0x4D},    {key_alt('q'), 0x10},
        {key_alt('M'), 0x32}, {key_alt('1'), 0x78}, {key_alt('0'), 0x81}, {key_alt('x'), 0x2D},
    };
    for (const auto& c : cases) {
        m.keys.push(c.key);
        EXPECT_EQ(key_read(), 0x00);
        EXPECT_EQ(key_read(), c.scan) << hex(c.key);
    }
    EXPECT_EQ(key_alt('!'), "");
    // Plain keys are one byte each with no leading 00h, so four characters take exactly four
    // reads. Esc and Backspace come through as their control codes.
    m.keys.push("A\r\x1B\x08");
    std::string got;
    for (int i = 0; i < 4; ++i)
        got += static_cast<char>(key_read());
    EXPECT_EQ(got, "A\r\x1B\x08");
}

TEST_F(dos, key_ready_takes_a_waiting_ctrl_c_and_raises_int_23h) {
    vector_set(0x23, interrupt_entry(on_ctrl_c));
    // The first key_ready takes one Ctrl-C and stops at 'a', which it leaves in the queue, so the
    // count is 1. Once 'a' is read, the next call takes the other two in one go, and the count
    // goes from 1 to 3.
    m.keys.push(key_ctrl_c + "a" + key_ctrl_c + key_ctrl_c);
    EXPECT_TRUE(key_ready()) << "after the handler, DOS looks again and finds 'a'";
    EXPECT_EQ(ctrl_c_seen, 1);
    EXPECT_EQ(key_read(), 'a');
    EXPECT_FALSE(key_ready()) << "both Ctrl-C taken, nothing left";
    EXPECT_EQ(ctrl_c_seen, 3);
    ASSERT_EQ(m.rec().interrupts_on(0x23), 3u);
    // Int 23h is called by DOS in software, not asked for by a controller line. The caller's
    // interrupt flag has to be set again afterwards.
    EXPECT_FALSE(m.rec().interrupts[0].hardware);
    EXPECT_TRUE(m.interrupt_flag());
}

// Unlike key_ready, this read makes no Ctrl-C check, so the handler stays out of it and the
// program has to deal with byte 03h itself.
TEST_F(dos, key_read_gives_ctrl_c_as_a_byte) {
    vector_set(0x23, interrupt_entry(on_ctrl_c));
    m.keys.push(key_ctrl_c);
    EXPECT_EQ(key_read(), 0x03);
    EXPECT_EQ(ctrl_c_seen, 0);
}

TEST_F(dos, dos_checks_ctrl_c_on_console_output_only_when_asked_to) {
    vector_set(0x23, interrupt_entry(on_ctrl_c));
    m.keys.push(key_ctrl_c);
    const uint8_t b = 'x';
    dos_write_stdout(&b, 1);
    EXPECT_EQ(ctrl_c_seen, 0);
    m.dos_setup.ctrl_c_on_console_output = true;
    dos_write_stdout(&b, 1);
    EXPECT_EQ(ctrl_c_seen, 1);
    EXPECT_EQ(m.keys.pending(), 0u);
}

TEST_F(dos, the_default_ctrl_c_handler_ends_the_program) {
    machine pc;
    pc.keys.push_at(ms(5), key_ctrl_c);
    bool after = false;
    // No handler is installed here, so Int 23h reaches the default one. It ends the run from
    // inside key_ready: the loop is never left in the ordinary way, and the line after it doesn't
    // run.
    run_result r = run_code(pc, [&] {
        file_open_read("GONE.SET");
        while (!key_ready()) {
        }
        after = true;
        return 0;
    });
    EXPECT_EQ(r.how, ending::ctrl_c) << r;
    EXPECT_FALSE(after);
    EXPECT_TRUE(pc.rec().has_note("ctrl-c ended the program"));
    EXPECT_GE(pc.now(), ms(5));
}

TEST_F(dos, dos_gives_back_the_ctrl_c_vector_from_the_psp_when_a_program_ends) {
    machine pc;
    // The vectors are looked at after run_code returns, when DOS has ended the program. 23h is the
    // system's again, while 1Bh still points at the program's handler, so a program that takes 1Bh
    // must put it back itself.
    run_result r = run_code(pc, [] {
        vector_set(0x23, interrupt_entry(on_ctrl_c));
        vector_set(0x1B, interrupt_entry(on_ctrl_c));
        return 0;
    });
    EXPECT_TRUE(r.returned());
    EXPECT_TRUE(pc.vector_is_system(0x23));
    EXPECT_FALSE(pc.vector_is_system(0x1B)) << "DOS does not look after 1Bh";
}

TEST_F(dos, each_write_to_standard_output_is_one_block_of_the_record) {
    dos_write_stdout(reinterpret_cast<const uint8_t*>("abc"), 3);
    dos_write_stdout(reinterpret_cast<const uint8_t*>("de"), 2);
    // The record keeps one entry per write call, 3 bytes and then 2, while console_bytes joins
    // them in order.
    ASSERT_EQ(m.rec().console.size(), 2u);
    EXPECT_EQ(m.rec().console[0].bytes, "abc");
    EXPECT_EQ(m.console_bytes(), "abcde");
    EXPECT_TRUE(dos_stdout_is_device());
    m.redirect_stdout();
    EXPECT_FALSE(dos_stdout_is_device());
}

TEST_F(dos, the_bios_screen_clear_is_an_event_and_no_output) {
    dos_write_stdout(reinterpret_cast<const uint8_t*>("ab"), 2);
    screen_clear();
    dos_write_stdout(reinterpret_cast<const uint8_t*>("c"), 1);
    ASSERT_EQ(m.rec().screen_clears.size(), 1u);
    // The offset is the count of bytes written before the clear, here the 2 of "ab". It places the
    // clear within the output without adding a byte to it.
    EXPECT_EQ(m.rec().screen_clears[0].console_offset, 2u);
    EXPECT_EQ(m.console_bytes(), "abc");
}

// Every byte of a file through the shared file code, -1 at the end (and after).
std::vector<int> read_all(machine& pc, const char* name) {
    std::vector<int> got;
    run_code(pc, [&] {
        pc_file* f = file_open_read(name);
        if (!f) {
            // A failed open is marked -2, so that it can't be mistaken for an empty file, which
            // gives -1.
            got.push_back(-2);
            return 0;
        }
        // The bound keeps a file that never reports its end from hanging the test; the longest
        // file used here has 1500 bytes.
        for (int i = 0; i < 5000; ++i) {
            // The result is wider than a byte, so that FFh arrives as 255 and stays distinct from
            // -1.
            int16_t b = file_get_byte(f);
            got.push_back(b);
            if (b < 0) break;
        }
        // One read past the end checks that the -1 repeats. A file of n bytes read to its end
        // therefore gives n + 2 entries.
        got.push_back(file_get_byte(f));
        file_close(f);
        return 0;
    });
    return got;
}

TEST_F(dos, files_come_back_untranslated) {
    machine pc;
    // The length is given because the text holds a zero byte, which would otherwise end it. The
    // literal is split before B because B is a hex digit and would be taken into the \xFF escape.
    std::string bytes("A\r\n\x1A\x00\xFF"
                      "B",
                      7);
    pc.files.add("SCRIPT.SET", bytes);
    std::vector<int> got = read_all(pc, "script.set");
    std::vector<int> expected = {'A', 0x0D, 0x0A, 0x1A, 0x00, 0xFF, 'B', -1, -1};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(pc.files.opened(), 1u);
    EXPECT_EQ(pc.files.open_now(), 0u);
}

// The file is read in blocks of 512 bytes, and an error anywhere in a block loses the whole block.
// With the error at 600, bytes 0 to 511 arrive and the second block fails, so 512 bytes come
// before the -1; at 511 the first block already fails and none do.
TEST_F(dos, a_read_error_fails_the_read_that_reaches_it) {
    struct {
        size_t error_at;
        size_t bytes_before_minus_one;
    } cases[] = {{0, 0}, {100, 0}, {511, 0}, {512, 512}, {600, 512}, {1023, 512}, {1024, 1024}};
    std::string content(1500, 'z');
    for (const auto& c : cases) {
        machine pc;
        pc.files.add("BAD.SET", content);
        pc.files.read_error_at("BAD.SET", c.error_at);
        std::vector<int> got = read_all(pc, "BAD.SET");
        ASSERT_EQ(got.size(), c.bytes_before_minus_one + 2) << "error at " << c.error_at;
        EXPECT_EQ(got[c.bytes_before_minus_one], -1);
        EXPECT_EQ(got.back(), -1) << "and -1 again";
    }
}

TEST_F(dos, a_read_error_can_clear) {
    m.files.add("F", std::string(600, 'q'));
    m.files.read_error_at("F", 10, 2);
    int16_t h = dos_open_read("F");
    uint8_t buffer[512];
    EXPECT_EQ(dos_read(h, buffer, 512), -1);
    EXPECT_EQ(dos_read(h, buffer, 512), -1);
    EXPECT_EQ(dos_read(h, buffer, 512), 512) << "cleared after two";
    EXPECT_EQ(dos_read(h, buffer, 512), 88);
}

// DOS's prompt of the model: the answer queued, Fail when none is.
TEST_F(dos, a_drive_that_does_not_answer_raises_int_24h_and_dos_acts_on_the_answer) {
    const uint8_t all = critical_fail_allowed | critical_retry_allowed | critical_ignore_allowed;
    struct {
        const char* what;
        uint8_t allows;
        std::vector<uint8_t> answers;
        unsigned faults;
        int result; // of the read; -3: DOS ends the program
        size_t prompts;
    } cases[] = {
        {"retry until it answers", all, {critical_retry, critical_retry}, 2, 512, 2},
        {"fail", all, {critical_fail}, 5, -1, 1},
        {"no answer queued fails", all, {}, 5, -1, 1},
        {"ignore reads past it", all, {critical_ignore}, 5, 512, 1},
        {"abort ends the program", all, {critical_abort}, 5, -3, 1},
        {"retry not allowed fails", critical_fail_allowed, {critical_retry}, 5, -1, 1},
        {"fail not allowed aborts", critical_retry_allowed, {critical_fail}, 5, -3, 1},
        {"dos 2 knows no fail", 0, {critical_fail}, 5, -3, 1},
    };
    for (const auto& c : cases) {
        machine pc;
        machine_scope scope(pc);
        pc.files.add("F", std::string(600, 'q'));
        pc.files.critical_error_at("F", 0, c.faults);
        pc.dos_setup.critical_error_allows = c.allows;
        pc.dos_setup.prompt_answers = c.answers;
        int16_t h = dos_open_read("F");
        uint8_t buffer[512];
        int result = -3;
        try {
            result = dos_read(h, buffer, 512);
        } catch (const run_stop& stop) {
            EXPECT_EQ(stop.how, ending::critical_abort) << c.what;
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(pc.rec().interrupts_on(0x24), c.prompts) << c.what;
        EXPECT_TRUE(pc.dos_setup.prompt_answers.empty()) << c.what;
        if (c.result == 512 && c.answers.front() == critical_ignore) {
            EXPECT_EQ(buffer[0], 0) << "the unread block comes back zero";
        }
    }
}

TEST_F(dos, an_open_can_meet_a_drive_that_does_not_answer) {
    m.files.add("F", "x");
    m.files.critical_error_on_open("F", 1);
    m.dos_setup.prompt_answers = {critical_fail};
    EXPECT_EQ(dos_open_read("F"), -1);
    EXPECT_GE(dos_open_read("F"), 5) << "the drive answers the second time";
    EXPECT_EQ(m.rec().interrupts_on(0x24), 1u);
}

TEST_F(dos, files_that_cannot_be_opened) {
    machine pc;
    pc.files.add("THERE.SET", "x");
    pc.files.add("LOCKED.SET", "x");
    pc.files.fail_open("LOCKED.SET");
    // A missing file and one that exists but refuses to open look the same to the caller. The last
    // line shows that names match in any mix of case.
    EXPECT_EQ(read_all(pc, "MISSING.SET"), std::vector<int>{-2});
    EXPECT_EQ(read_all(pc, "LOCKED.SET"), std::vector<int>{-2});
    EXPECT_EQ(read_all(pc, "There.Set").front(), 'x');
}

TEST_F(dos, handles_start_at_5_run_out_at_20_and_dos_closes_what_is_left) {
    machine pc;
    pc.files.add("F", "1");
    std::vector<int16_t> handles;
    run_code(pc, [&] {
        // Twenty handles less the five standard ones leave 15, so opens 0 to 14 get 5 to 19 and
        // the sixteenth fails. Closing handles[3], which is 8, makes 8 the lowest free number for
        // the next open.
        for (int i = 0; i < 16; ++i)
            handles.push_back(dos_open_read("F"));
        dos_close(handles[3]);
        handles.push_back(dos_open_read("F"));
        return 0;
    });
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles[14], 19);
    EXPECT_EQ(handles[15], -1) << "too many open files";
    EXPECT_EQ(handles[16], 8) << "the lowest free one";
    // The program closed just one of its files, so the zero counts come from DOS closing the
    // others when it ended.
    EXPECT_EQ(pc.open_handles(), 0u);
    EXPECT_EQ(pc.files.open_now(), 0u);
}

} // namespace
