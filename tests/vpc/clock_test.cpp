// The machine with a clock it is given, as the Linux program runs it: it keeps step with
// the clock, and when the program has nothing to do it lets the clock sleep until the next
// thing that happens instead of spinning.
#include "machine_fixture.h"

using namespace vpc;

namespace {

// A clock that moves only when the machine lets it sleep: the time the machine asked for.
class sleeping_clock : public vpc::clock {
  public:
    vtime now() override { return t_; }
    void wait_until(vtime until) override {
        ++looks_;
        if (until <= t_) return;
        ++sleeps_;
        t_ = until == never ? t_ + sec(1) : until;
    }
    vtime t_ = 0;
    unsigned looks_ = 0, sleeps_ = 0;
};

struct clock_test : ::testing::Test {
    machine m;
    uart& u = m.add_uart(0x3F8, 4, chip::ns16550a);
    sleeping_clock c;
    run_result run(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"C:\\LINEA.COM", "3f8", "4", "9600", "n", "8", "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m.use_clock(c);
        return vpc::run(m, argv);
    }
};

TEST_F(clock_test, an_idle_session_sleeps_instead_of_polling) {
    u.connect(std::make_unique<loopback_plug>());
    m.keys.push_at(sec(30), key_end);
    run_result r = run();
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_GE(m.now(), sec(30));
    // Thirty seconds of a key loop polling every few microseconds would be millions of
    // calls; sleeping, it is a handful.
    EXPECT_LT(m.calls(), 2000u);
    EXPECT_LT(c.sleeps_, 50u);
}

TEST_F(clock_test, typed_text_comes_back_from_a_loopback_plug_and_is_all_shown) {
    u.connect(std::make_unique<loopback_plug>());
    m.redirect_stdout();
    m.keys.push_at(ms(300), "hello, world");
    m.keys.push_at(sec(2), key_end);
    run_result r = run();
    ASSERT_TRUE(r.returned()) << r;
    std::string out = m.console_bytes();
    EXPECT_EQ(out.substr(out.size() - 12), "hello, world");
}

TEST_F(clock_test, bytes_taken_in_one_interrupt_are_shown_before_the_loop_sleeps) {
    // With standard output redirected, showing a byte is no DOS call: the machine must not
    // take the polls between bytes for an idle loop and sleep on the rest.
    scripted_peer& peer = u.connect_peer();
    m.redirect_stdout();
    std::string text(200, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    peer.send_at(ms(300), text);
    m.keys.push_at(sec(5), key_end);
    run_result r = run();
    ASSERT_TRUE(r.returned()) << r;
    std::string out = m.console_bytes();
    ASSERT_GE(out.size(), text.size());
    EXPECT_EQ(out.substr(out.size() - text.size()), text);
}

TEST_F(clock_test, a_pause_sleeps_for_its_length_while_interrupts_keep_coming) {
    scripted_peer& peer = u.connect_peer();
    m.files.add("P.SET", "A@P500\r\nB");
    peer.send_at(ms(250), "during");
    run_result r = run({"P.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    std::string heard = peer.heard_bytes();
    ASSERT_EQ(heard, "AB");
    vtime gap = peer.heard()[1].start - peer.heard()[0].start;
    EXPECT_GE(gap, ms(500));
    EXPECT_LT(gap, ms(502));
    EXPECT_NE(m.console_bytes().find("during"), std::string::npos);
    EXPECT_LT(m.calls(), 5000u) << "the pause sleeps, it does not poll the timer";
}

// A host faster than the model's costs: its time moves a little at each look, and the whole
// way when the machine waits for it.
class quick_host_clock : public vpc::clock {
  public:
    vtime now() override { return t_ += ns(50); }
    void wait_until(vtime until) override {
        if (until != never && until > t_) t_ = until;
    }
    vtime t_ = 0;
};

TEST_F(clock_test, a_busy_program_never_runs_ahead_of_the_host) {
    // Polling for the transmitter costs the model microseconds a call and the host less:
    // unchecked, the machine ran ten times ahead of the host, its bytes went out at ten
    // times the line's rate and the far end's bytes, stamped with the host's time, fell
    // behind ever further.
    scripted_peer& peer = u.connect_peer();
    quick_host_clock quick;
    m.files.add("S.SET", std::string(2000, 'A'));
    // Measured as each character starts out (the first write to 3F8h is the divisor latch:
    // with nothing being sent, being ahead changes nothing on the line).
    vtime ahead = 0;
    for (unsigned k = 2; k < 2000; k += 100)
        m.before_port(
            0x3F8, access::write,
            [&](machine& pc) {
                ahead = std::max(ahead, pc.now() > quick.t_ ? pc.now() - quick.t_ : 0);
            },
            k);
    m.use_clock(quick);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "38400", "n", "8", "1", "S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_EQ(peer.heard_bytes(), std::string(2000, 'A'));
    EXPECT_LE(ahead, ms(10) + us(100)); // the lead a busy program is allowed
    // 2000 bytes at 3840 a second take half a second of the host's time, not a twentieth.
    EXPECT_GE(quick.t_, ms(500));
}

} // namespace
