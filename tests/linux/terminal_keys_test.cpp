// A Linux terminal's keys turned into DOS's.
#include <gtest/gtest.h>

#include "platform/host/terminal_keys.h"
#include "platform/vpc/keyboard.h"
#include "platform/vpc/record.h"

using namespace vpc;
using host::key_translator;

namespace {

// Feeds everything in one go at time 0 and takes once, a second later, so split reads and the wait
// after an ESC are left to tests of their own.
std::string translate(const std::string& typed) {
    key_translator t;
    t.feed(typed, 0);
    return t.take(sec(1));
}

TEST(host_keys, terminal_sequences_become_pc_keys) {
    // An ESC before d or 1 is a literal of its own because a \x escape takes every hex digit after
    // it. A modifier is dropped (1;5A is plain up), and an unknown sequence such as 99~ gives no
    // key at all.
    struct {
        // A C string ends at its first NUL, so input holding one can't go in this table.
        const char* typed;
        std::string dos;
    } cases[] = {
        {"\x1B[A", key_up},
        {"\x1B[B", key_down},
        {"\x1B[C", key_right},
        {"\x1B[D", key_left},
        {"\x1B[H", key_home},
        {"\x1B[F", key_end},
        {"\x1BOH", key_home},
        {"\x1BOF", key_end},
        {"\x1BOA", key_up},
        {"\x1B[1~", key_home},
        {"\x1B[4~", key_end},
        {"\x1B[7~", key_home},
        {"\x1B[8~", key_end},
        {"\x1B[5~", key_pgup},
        {"\x1B[6~", key_pgdn},
        {"\x1B[2~", key_insert},
        {"\x1B[3~", key_delete},
        {"\x1BOP", key_f(1)},
        {"\x1BOS", key_f(4)},
        {"\x1B[11~", key_f(1)},
        {"\x1B[15~", key_f(5)},
        {"\x1B[17~", key_f(6)},
        {"\x1B[21~", key_f(10)},
        {"\x1B[23~", key_f(11)},
        {"\x1B[24~", key_f(12)},
        {"\x1B[[A", key_f(1)},
        {"\x1B[[E", key_f(5)},
        {"\x1B[1;5A", key_up},
        {"\x1B[4;2~", key_end},
        {"\x1Bx", key_alt_x},
        {"\x1BX", key_alt_x},
        {"\x1Br", key_alt_r},
        {"\x1B"
         "d",
         key_alt_d},
        {"\x1B"
         "1",
         key_alt('1')},
        {"\x7F", "\x08"},
        {"\r", "\r"},
        {"a", "a"},
        {"\x03", "\x03"},
        {"\x1B[99~", ""},
        {"\x1B[A\x1B[B", key_up + key_down},
        {"\x1B\x1B[A", "\x1B" + key_up},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(translate(c.typed)), hex(c.dos)) << hex(c.typed);
}

TEST(host_keys, a_lone_escape_is_the_escape_key_once_nothing_follows) {
    key_translator t;
    t.feed("\x1B", ms(100));
    EXPECT_EQ(t.take(ms(110)), "");
    EXPECT_TRUE(t.holding());
    // The wait counts from the feed at 100 ms, and the ESC is due at the very moment it ends.
    EXPECT_EQ(t.take(ms(100) + key_translator::escape_wait), "\x1B");
    EXPECT_FALSE(t.holding());
}

TEST(host_keys, a_sequence_split_across_reads_is_put_together) {
    key_translator t;
    // The x must not wait for the unfinished sequence behind it: the first take gives it alone,
    // and ESC [ stays held until 6~ completes it.
    t.feed("x\x1B[", ms(10));
    EXPECT_EQ(t.take(ms(11)), "x");
    t.feed("6~", ms(12));
    EXPECT_EQ(t.take(ms(12)), key_pgdn);
}

TEST(host_keys, a_nul_is_ctrl_at_as_dos_gives_it_never_a_lone_00h) {
    // A lone 00h would make the next key a scan code: END after it would be swallowed.
    std::string nul(1, '\0');
    EXPECT_EQ(hex(translate("a" + nul + "b")), hex("a" + extended_key(0x03) + "b"));
    EXPECT_EQ(hex(host::dos_keys_for_bytes("abc" + nul)), hex("abc" + extended_key(0x03)));
    // Two NULs are two whole keys, not one pair.
    EXPECT_EQ(hex(host::dos_keys_for_bytes(nul + nul)), hex(extended_key(3) + extended_key(3)));
}

TEST(host_keys, esc_before_a_key_alt_cannot_take_is_escape_then_that_key) {
    // ESC NUL (Alt with Ctrl-Space) once gave ESC and a lone 00h, and the key after it was
    // taken as a scan code.
    std::string nul(1, '\0');
    EXPECT_EQ(hex(translate("\x1B" + nul + "q")), hex("\x1B" + extended_key(0x03) + "q"));
    // After ESC and DEL come out as 1Bh and 08h, the next ESC must still open a sequence, here
    // END.
    EXPECT_EQ(hex(translate("\x1B\x7F\x1B[F")), hex("\x1B\x08" + key_end));
    EXPECT_EQ(hex(translate("\x1B;q")), hex("\x1B;q"));
}

} // namespace
