// The pacing's rules on their own: when a read is a poll, when a key poll is idle, how far a
// rest goes, and when the host must catch up.
#include <gtest/gtest.h>

#include "platform/vpc/pacing.h"

using namespace vpc;

namespace {

TEST(pacing, a_read_repeated_soon_with_nothing_done_between_is_a_poll) {
    pacing p;
    vtime t = ms(1);
    EXPECT_FALSE(p.polling(0x3FD, t));          // the first time: nothing to compare with
    EXPECT_FALSE(p.polling(0x3FD, t += us(5))); // twice on its way is no loop yet
    EXPECT_TRUE(p.polling(0x3FD, t += us(5)));
    EXPECT_TRUE(p.polling(0x3FD, t += us(5)));
    p.did_work();
    EXPECT_FALSE(p.polling(0x3FD, t += us(5))) << "work between two reads: no poll";
    EXPECT_FALSE(p.polling(0x3FD, t += us(5)));
    EXPECT_TRUE(p.polling(0x3FD, t += us(5)));
    EXPECT_FALSE(p.polling(0x3FD, t += ms(100))) << "long after the last: no loop";
}

TEST(pacing, a_loop_reading_two_things_polls_both) {
    pacing p;
    vtime t = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(p.polling(0x3FD, t += us(3)));
        EXPECT_FALSE(p.polling(0x3FE, t += us(3)));
    }
    EXPECT_TRUE(p.polling(0x3FD, t += us(3)));
    EXPECT_TRUE(p.polling(0x3FE, t += us(3)));
}

TEST(pacing, a_read_forgotten_among_many_is_read_afresh) {
    pacing p;
    EXPECT_FALSE(p.polling(0x3F8, 0));
    EXPECT_FALSE(p.polling(0x3F8, 0));
    for (unsigned port = 0x2F8; port < 0x2FC; ++port)
        EXPECT_FALSE(p.polling(port, 0));
    // Four others came since: 3F8h fell out, so this read is a first one again.
    EXPECT_FALSE(p.polling(0x3F8, 0));
    EXPECT_FALSE(p.polling(0x3F8, 0));
    EXPECT_TRUE(p.polling(0x3F8, 0));
}

TEST(pacing, each_byte_taken_keeps_one_key_poll_awake) {
    pacing p;
    EXPECT_FALSE(p.keys_idle(p.owes_bytes()));
    EXPECT_TRUE(p.keys_idle(p.owes_bytes()));
    p.took_byte();
    p.took_byte();
    p.did_work(); // the reads of the receiver were work
    // Two bytes to show with no call the machine sees: the two polls before them are busy.
    EXPECT_FALSE(p.keys_idle(p.owes_bytes()));
    EXPECT_FALSE(p.keys_idle(p.owes_bytes()));
    EXPECT_FALSE(p.owes_bytes());
    EXPECT_TRUE(p.keys_idle(p.owes_bytes()));
}

TEST(pacing, a_byte_taken_during_a_key_poll_counts_for_the_polls_after_it) {
    pacing p;
    p.keys_idle(p.owes_bytes());
    bool owed = p.owes_bytes(); // none before the call
    p.took_byte();              // an interrupt during it
    p.did_work();
    EXPECT_FALSE(p.keys_idle(owed));
    EXPECT_TRUE(p.owes_bytes());
    EXPECT_FALSE(p.keys_idle(p.owes_bytes()));
    EXPECT_TRUE(p.keys_idle(p.owes_bytes()));
}

TEST(pacing, a_poll_rests_until_the_next_event_or_a_timer_step) {
    pacing p;
    EXPECT_EQ(p.rest_end(ms(10), ms(40)), ms(40));
    p.read_timer(); // the loop watches the time
    // 20 ms a step: the timer's count wraps every 27.5 ms, and a loop that reads it must see
    // it move on by less than that.
    EXPECT_EQ(p.rest_end(ms(10), ms(40)), ms(30));
    EXPECT_EQ(p.rest_end(ms(10), ms(11)), ms(11)) << "an event sooner than the step";
    p.did_work();
    EXPECT_EQ(p.rest_end(ms(10), ms(40)), ms(40)) << "the timer was read before the work";
}

struct sleep_case {
    const char* what;
    vtime next, host, want;
};

class pacing_sleep : public ::testing::TestWithParam<sleep_case> {};

TEST_P(pacing_sleep, the_host_sleeps_only_when_the_machine_would_get_too_far_ahead) {
    sleep_case c = GetParam();
    pacing p;
    EXPECT_EQ(p.sleep_until(c.next, c.host), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    cases, pacing_sleep,
    // The least lead is 12 ms: a stream of events wakes the host every few milliseconds.
    ::testing::Values(sleep_case{"due_now_runs_on", ms(5), ms(5), 0},
                      sleep_case{"just_within_the_lead", ms(17), ms(5), 0},
                      sleep_case{"just_past_the_lead", ms(17) + 1, ms(5), ms(17) + 1},
                      sleep_case{"a_long_rest_is_slept", ms(50), ms(10), ms(50)},
                      sleep_case{"the_machine_is_behind", ms(1), ms(10), 0},
                      sleep_case{"nothing_ever_sleeps", never, ms(10), never}),
    [](const ::testing::TestParamInfo<sleep_case>& i) { return std::string(i.param.what); });

TEST(pacing, after_input_came_to_a_machine_ahead_the_sleep_ends_as_much_sooner) {
    pacing p;
    p.input_came(ms(13), ms(10)); // three milliseconds ahead when a byte came in
    EXPECT_EQ(p.sleep_until(ms(30), ms(13)), ms(27)) << "its stop bit on the host's clock";
    EXPECT_EQ(p.sleep_until(ms(60), ms(40)), ms(60)) << "once only";
    p.input_came(ms(10), ms(12)); // behind the host: nothing to make up
    EXPECT_EQ(p.sleep_until(ms(30), ms(12)), ms(30));
}

TEST(pacing, the_host_catches_up_with_a_busy_machine_more_than_the_lead_ahead) {
    pacing p; // a busy machine asks with its own time; the lead is 12 ms
    EXPECT_EQ(p.sleep_until(ms(10), ms(10)), 0u);
    EXPECT_EQ(p.sleep_until(ms(22), ms(10)), 0u);
    EXPECT_EQ(p.sleep_until(ms(22) + 1, ms(10)), ms(22) + 1);
    EXPECT_EQ(p.sleep_until(ms(3), ms(10)), 0u);
}

TEST(pacing, on_a_slow_line_the_lead_is_a_character_time_of_the_slowest_card) {
    pacing p;
    p.cards_frame(us(1042)); // 9600 baud: the least lead, 12 ms, holds
    EXPECT_EQ(p.lead(), ms(12));
    p.cards_frame(us(33333)); // 300 baud
    EXPECT_EQ(p.lead(), us(33333));
    EXPECT_EQ(p.sleep_until(ms(10) + us(33333), ms(10)), 0u) << "a character ahead: run on";
    EXPECT_EQ(p.sleep_until(ms(10) + us(33334), ms(10)), ms(10) + us(33334));
    p.input_came(ms(50), ms(10)); // what input makes up for is bounded by the lead too
    EXPECT_EQ(p.sleep_until(ms(10) + us(66666), ms(10)), 0u);
    EXPECT_EQ(p.sleep_until(ms(10) + us(66667), ms(10)), ms(10) + us(33334));
}

TEST(pacing, after_input_came_to_a_machine_ahead_it_runs_as_much_further_before_sleeping) {
    // Three milliseconds ahead when a byte came in: the machine takes it up three
    // milliseconds late on its own clock, and what it shows then must not wait for a sleep.
    // The lead is 12 ms: the host's 10 ms plus the lead plus the 3 ms is 25 ms.
    pacing p;
    p.input_came(ms(13), ms(10));
    EXPECT_EQ(p.sleep_until(ms(25), ms(10)), 0u);
    EXPECT_EQ(p.sleep_until(ms(25) + 1, ms(10)), ms(22) + 1);
    EXPECT_EQ(p.sleep_until(ms(22) + 1, ms(10)), ms(22) + 1) << "once only";
}

TEST(pacing, after_a_sleep_the_machine_has_idled_on_to_the_hosts_time_within_its_rest) {
    // Idle since 100 ms, woken by a key at 2 s: the machine's time is the host's, not 1.9 s
    // behind it (a pause begun then would be over at once on the host's clock).
    EXPECT_EQ(pacing::woke(ms(100), never, sec(2)), sec(2));
    EXPECT_EQ(pacing::woke(ms(100), ms(150), sec(2)), ms(150)) << "not past the rest's end";
    EXPECT_EQ(pacing::woke(ms(13), ms(40), ms(10)), ms(13)) << "ahead of the host: stays";
}

} // namespace
