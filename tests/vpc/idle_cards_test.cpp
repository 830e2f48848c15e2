// A board with thousands of cards that the program never touches, wired to nothing: they
// cost nothing while the program runs on one card, and a card the program writes to runs.
#include <gtest/gtest.h>

#include "machine_fixture.h"

using namespace vpc;

namespace {

// Nothing on the connector, counting every question the card asks of it.
class counted_nothing : public no_line {
  public:
    explicit counted_nothing(unsigned& asked) : asked_(asked) {}
    vtime next_arrival() const override { return ++asked_, never; }
    modem_inputs inputs(vtime) const override { return ++asked_, modem_inputs{}; }
    vtime next_input_change(vtime) const override { return ++asked_, never; }
    void poll(vtime) override { ++asked_; }
    void transmitted(const wire_char& c) override {
        ++sent;
        started = c.start;
    }
    unsigned sent = 0;
    vtime started = 0;

  private:
    unsigned& asked_;
};

TEST(idle_cards, thousands_of_cards_wired_to_nothing_cost_the_run_nothing) {
    // 8,192 cards, every address a card may have; the program's on 3F8h. Every step of the
    // board asked each of them for its next event, its inputs and its line: behind the host's
    // clock a 20 KB script at 38400 took 19.6 s instead of 5.4 s, at 100 % of a core.
    machine m;
    unsigned asked = 0;
    for (unsigned base = 0; base < 0x10000; base += 8) {
        if (base == 0x3F8) continue;
        uart& idle = m.add_uart(static_cast<uint16_t>(base), 4);
        idle.connect(std::make_unique<counted_nothing>(asked));
    }
    scripted_peer& peer = m.add_uart(0x3F8, 4).connect_peer();
    std::string script(2000, 'x');
    m.files.add("S.SET", script);
    m.set_polls_rest(true);
    unsigned before = asked; // connecting a line looks at its inputs
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "38400", "n", "8", "1", "S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(peer.heard_bytes(), script);
    EXPECT_EQ(asked - before, 0u) << "the idle cards' far ends were asked";
}

struct idle_card : machine_fixture {};

TEST_F(idle_card, runs_once_the_program_writes_to_it) {
    unsigned asked = 0;
    uart& u = m.add_uart(0x2F8, 3);
    auto line = std::make_unique<counted_nothing>(asked);
    counted_nothing& far = *line;
    u.connect(std::move(line));
    idle_to(ms(5)); // nothing to run meanwhile: its clock stays behind
    setup_uart(0x2F8, 12, 0x03);
    m.out(0x2F8, 'A');
    idle_to(ms(5) + 2 * frame_9600_8n1);
    EXPECT_EQ(far.sent, 1u) << "the character written left the card";
    EXPECT_GE(far.started, ms(5)) << "it starts when it is written, not when the card last ran";
    EXPECT_TRUE(m.in(0x2F8 + 5) & lsr_temt);
    EXPECT_GT(asked, 0u);
}

} // namespace
