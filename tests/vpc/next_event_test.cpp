// The board's next event as its sources move theirs: the earliest is kept while a move
// cannot have changed it, follows a move before it, and is left to be worked out again
// when the first source goes later.
#include <gtest/gtest.h>

#include <string>

#include "platform/vpc/next_event.h"

using namespace vpc;

namespace {

// Three sources with their next events at first, the earliest worked out from them (as the
// machine does when it has advanced its devices), then one move.
struct move_case {
    const char* what;
    vtime first[3];
    vtime worked_out; // 0: not worked out since the sources were counted in
    int source;
    vtime to;
    vtime known_after; // 0: to be worked out again
};

class next_event_move : public ::testing::TestWithParam<move_case> {};

TEST_P(next_event_move, the_earliest_follows_the_move_or_is_worked_out_again) {
    move_case c = GetParam();
    earliest_event e;
    event_slot s[3];
    for (int i = 0; i < 3; ++i) {
        s[i].move(c.first[i]);
        s[i].count_in(&e);
    }
    if (c.worked_out) e.is(c.worked_out);
    s[c.source].move(c.to);
    EXPECT_EQ(s[c.source].at(), c.to);
    EXPECT_EQ(e.known(), c.known_after);
}

INSTANTIATE_TEST_SUITE_P(
    cases, next_event_move,
    ::testing::Values(
        // 100, 200 and 300 ns: the first at 100.
        move_case{"a_later_one_moves_before_the_first", {100, 200, 300}, 100, 1, 50, 50},
        move_case{"a_later_one_moves_later", {100, 200, 300}, 100, 1, 250, 100},
        move_case{"a_later_one_moves_earlier_but_not_first", {100, 200, 300}, 100, 2, 150, 100},
        move_case{"a_later_one_moves_to_the_first_time", {100, 200, 300}, 100, 2, 100, 100},
        move_case{"a_later_one_goes_to_never", {100, 200, 300}, 100, 1, never, 100},
        move_case{"the_first_moves_earlier", {100, 200, 300}, 100, 0, 80, 80},
        move_case{"the_first_moves_to_where_it_is", {100, 200, 300}, 100, 0, 100, 100},
        // The first going later may leave another first (200) or stay first (150): which,
        // only the sources as a whole can say.
        move_case{"the_first_moves_later", {100, 200, 300}, 100, 0, 150, 0},
        move_case{"the_first_moves_past_the_next", {100, 200, 300}, 100, 0, 400, 0},
        move_case{"the_first_goes_to_never", {100, 200, 300}, 100, 0, never, 0},
        // Two sources first at once: either going later may leave the other first.
        move_case{"one_of_two_first_moves_later", {100, 100, 300}, 100, 1, 200, 0},
        // Nothing due ever: the first event to come is the earliest.
        move_case{"from_never_to_a_time", {never, never, never}, never, 2, 500, 500},
        move_case{"from_never_to_the_start", {never, never, never}, never, 0, 1, 1},
        // Time 0 cannot be told from "not known": a move there has it worked out again.
        move_case{"a_move_to_time_zero", {100, 200, 300}, 100, 1, 0, 0},
        // Not worked out yet: no single move makes it known.
        move_case{"unknown_stays_unknown_after_an_earlier_move", {100, 200, 300}, 0, 1, 50, 0},
        move_case{"unknown_stays_unknown_after_a_later_move", {100, 200, 300}, 0, 0, 400, 0}),
    [](const ::testing::TestParamInfo<move_case>& i) { return std::string(i.param.what); });

TEST(next_event, after_it_is_worked_out_again_the_moves_count_from_there) {
    earliest_event e;
    event_slot timer, card;
    timer.move(ms(55));
    card.move(ms(2));
    timer.count_in(&e);
    card.count_in(&e);
    e.is(ms(2));
    card.move(ms(3)); // the card was first: which is first now is not known
    EXPECT_EQ(e.known(), 0u);
    e.is(ms(3)); // worked out again from both
    timer.move(ms(60));
    EXPECT_EQ(e.known(), ms(3)) << "the timer was not first";
    card.move(ms(1));
    EXPECT_EQ(e.known(), ms(1));
    card.move(never);
    EXPECT_EQ(e.known(), 0u);
    e.is(ms(60));
    timer.move(never);
    EXPECT_EQ(e.known(), 0u);
    e.is(never); // nothing is ever due
    card.move(ms(70));
    EXPECT_EQ(e.known(), ms(70));
}

TEST(next_event, a_source_counted_in_later_counts_from_its_own_time) {
    earliest_event e;
    event_slot hooks;
    e.is(ms(40));
    hooks.move(ms(30)); // not counted anywhere yet: the earliest does not hear of it
    EXPECT_EQ(e.known(), ms(40));
    hooks.count_in(&e);
    EXPECT_EQ(e.known(), ms(30));
    event_slot late;
    late.move(ms(90));
    late.count_in(&e);
    EXPECT_EQ(e.known(), ms(30));
}

TEST(next_event, the_outside_acting_forgets_the_earliest_until_it_is_worked_out) {
    earliest_event e;
    event_slot card;
    card.move(ms(5));
    card.count_in(&e);
    e.is(ms(5));
    e.unknown(); // a test's callback or the host's turn may have changed any source
    EXPECT_EQ(e.known(), 0u);
    card.move(ms(4));
    EXPECT_EQ(e.known(), 0u) << "one source's move says nothing of the others";
}

} // namespace
