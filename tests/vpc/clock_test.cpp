// The machine with a clock it is given, as the Linux program runs it: it keeps step with
// the clock, and when the program has nothing to do it lets the clock sleep until the next
// thing that happens instead of spinning.
#include <algorithm>
#include <deque>

#include "machine_fixture.h"

using namespace vpc;

namespace {

// A clock that moves only when the machine lets it sleep: the time the machine asked for.
class sleeping_clock : public vpc::clock {
  public:
    vtime now() override { return t_; }
    bool wait_until(vtime until) override {
        ++looks_;
        if (until <= t_) return false;
        ++sleeps_;
        t_ = until == never ? t_ + sec(1) : until;
        return false;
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
    bool wait_until(vtime until) override {
        if (until != never && until > t_) t_ = until;
        return false;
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
    // The lead it is allowed: 12 ms ahead of the host, and up to a look's 1 ms more.
    EXPECT_LE(ahead, ms(13) + us(100));
    // 2000 bytes at 3840 a second take half a second of the host's time, not a twentieth.
    EXPECT_GE(quick.t_, ms(500));
}

// A terminal that notes, on the machine's clock, when the program wrote each byte and when
// the machine handed what it held to the host.
class noting_console : public vpc::console_device {
  public:
    explicit noting_console(machine& m) : m_(m) {}
    void write(const uint8_t*, size_t n) override {
        for (size_t i = 0; i < n; ++i)
            written_.push_back(m_.now());
    }
    bool is_device() const override { return true; }
    void flush() override {
        while (handed_ < written_.size())
            late_ = std::max(late_, m_.now() - written_[handed_++]);
    }
    size_t handed_ = 0;
    vtime late_ = 0;
    std::vector<vtime> written_;

  private:
    machine& m_;
};

// The sleeping clock, noting the machine's time at each of the host's turns.
class turn_clock : public sleeping_clock {
  public:
    explicit turn_clock(machine& m) : m_(m) {}
    bool wait_until(vtime until) override {
        turns_.push_back(m_.now());
        return sleeping_clock::wait_until(until);
    }
    std::vector<vtime> turns_;

  private:
    machine& m_;
};

TEST_F(clock_test, a_program_waiting_for_its_transmitter_rests_instead_of_polling) {
    scripted_peer& peer = u.connect_peer();
    m.redirect_stdout();
    m.files.add("S.SET", std::string(2000, 'A'));
    m.use_clock(c);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "38400", "n", "8", "1", "S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_EQ(peer.heard_bytes(), std::string(2000, 'A'));
    vtime took = peer.heard().back().end - peer.heard().front().start;
    // Back to back on the wire: the rests end when the holding register empties.
    EXPECT_LT(took, 2000 * peer.heard().front().format.frame_time() + ms(1));
    // Polling Line Status every few microseconds would be hundreds of calls a byte.
    EXPECT_LT(m.calls(), 2000u * 20);
    // The host takes the line's bytes and sleeps about once a millisecond, not once a byte.
    EXPECT_LT(c.sleeps_, took / ms(1) + 200);
    EXPECT_LT(c.looks_, 2 * (took / ms(1)) + 200);
}

// A loop that begins shortly before what it waits for rests until the transmitter has
// emptied; the read after that gets TEMT there and then. Counted as one more read of the
// same register it rested again, and the host slept the timer's 20 ms step before the
// program could go on (a script's @D or @R after its last byte, late by that much).
TEST_F(clock_test, the_read_that_finds_what_the_loop_waited_for_is_not_held) {
    u.connect_peer();
    m.use_clock(c);
    EXPECT_LT(temt_seen_after(m, u, us(30)), us(20));
}

TEST_F(clock_test, what_the_program_writes_reaches_the_host_within_a_millisecond) {
    // Whatever the program does meanwhile: sending a script at 300 baud (waiting for its
    // transmitter for 33 ms a byte), in a pause, at the keyboard with nothing to do.
    scripted_peer& peer = u.connect_peer();
    auto console = std::make_unique<noting_console>(m);
    noting_console& seen = *console;
    m.set_console(std::move(console));
    m.files.add("S.SET", "ABCDEFGHIJ@P300\r\nKLMNOPQRST");
    for (int i = 0; i < 40; ++i)
        peer.send_at(ms(150) + i * ms(23), std::string(1, static_cast<char>('a' + i % 26)));
    m.keys.push_at(sec(3), key_end);
    m.use_clock(c);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "300", "n", "8", "1", "S.SET"});
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_EQ(peer.heard_bytes(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(seen.handed_, seen.written_.size());
    EXPECT_GT(seen.written_.size(), 40u);
    // On the machine's clock a write waits at most for the next look, or for the host's next
    // turn while the machine runs ahead: at 300 baud up to a character time (the host's turn
    // then comes at once on its own clock: nothing sleeps while the machine is ahead). A
    // character at 300 baud 8N1 is 10 bits of 16 clocks at 1.8432 MHz / 384, 33.333333 ms
    // (longer than the 12 ms the machine may always run ahead), and a look comes every
    // millisecond of the machine's time: 34.333333 ms at most.
    EXPECT_LE(seen.late_, ns(34333333));
}

TEST_F(clock_test, a_typed_key_goes_to_the_host_as_its_stop_bit_leaves) {
    scripted_peer& peer = u.connect_peer();
    turn_clock host(m);
    m.keys.push_at(ms(300), "k");
    m.keys.push_at(sec(1), key_end);
    m.use_clock(host);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "38400", "n", "8", "1"});
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_EQ(peer.heard_bytes(), "k");
    vtime end = peer.heard()[0].end;
    EXPECT_LT(end, ms(300) + peer.heard()[0].format.frame_time() + us(100));
    // The host's next turn, in which the line writes the byte, comes at once.
    auto turn = std::lower_bound(host.turns_.begin(), host.turns_.end(), end);
    ASSERT_NE(turn, host.turns_.end());
    EXPECT_LT(*turn - end, us(100));
}

// The host as the Linux program's is: a key or a line's byte comes in at a time of the host's
// own, whatever the machine's time is then, and wakes the sleep it comes in.
class waking_host : public vpc::clock {
  public:
    vtime now() override { return t_; }
    bool wait_until(vtime until) override {
        if (!inputs_.empty() && inputs_.front().first <= until) {
            t_ = std::max(t_, inputs_.front().first);
            inputs_.front().second();
            inputs_.erase(inputs_.begin());
            return true;
        }
        if (until == never) throw run_stop(ending::time_limit, "nothing will ever come");
        t_ = std::max(t_, until);
        return false;
    }
    vtime t_ = 0;
    std::vector<std::pair<vtime, std::function<void()>>> inputs_;
};

// Keys as the host's keyboard gives them: there once read, with no time of their own.
class host_keys : public keyboard_device {
  public:
    bool peek(vtime, uint8_t& byte) override {
        if (bytes_.empty()) return false;
        byte = static_cast<uint8_t>(bytes_.front());
        return true;
    }
    void take() override { bytes_.erase(0, 1); }
    std::string bytes_;
};

// A line as the host's are: each byte stamped with the host's time as it was read.
class host_bytes : public serial_line {
  public:
    vtime next_arrival() const override { return queue_.empty() ? never : queue_.front().at; }
    line_char take() override {
        line_char c = queue_.front();
        queue_.pop_front();
        return c;
    }
    std::deque<line_char> queue_;
};

TEST_F(clock_test,
       the_closing_pause_after_a_long_idle_stretch_lasts_its_length_on_the_hosts_clock) {
    // The machine's time passes while it is idle as the host's does: left where the sleep
    // began, the 100 ms pause after END ran at catch-up speed and was over at once.
    u.connect(std::make_unique<loopback_plug>());
    auto keys = std::make_unique<host_keys>();
    host_keys& k = *keys;
    m.set_keyboard(std::move(keys));
    waking_host host;
    const vtime typed = sec(2);
    host.inputs_.push_back({typed, [&] { k.bytes_ = key_end; }});
    m.use_clock(host);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "9600", "n", "8", "1"});
    ASSERT_TRUE(r.returned()) << r;
    EXPECT_GE(host.t_, typed + ms(100)) << "the host's clock at the end";
    EXPECT_GE(m.now(), typed + ms(100)) << "the machine's";
    EXPECT_LT(host.t_, typed + ms(110));
}

TEST_F(clock_test, a_byte_that_comes_after_a_long_idle_stretch_is_taken_at_its_time) {
    auto line = std::make_unique<host_bytes>();
    host_bytes& far = *line;
    u.connect(std::move(line));
    auto keys = std::make_unique<host_keys>();
    host_keys& k = *keys;
    m.set_keyboard(std::move(keys));
    auto console = std::make_unique<noting_console>(m);
    noting_console& seen = *console;
    m.set_console(std::move(console));
    waking_host host;
    const vtime came = sec(2) + us(300);
    size_t before = 0;
    host.inputs_.push_back({came, [&] {
                                before = seen.written_.size();
                                far.queue_.push_back({came, 'x', 0});
                            }});
    host.inputs_.push_back({sec(3), [&] { k.bytes_ = key_end; }});
    m.use_clock(host);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "9600", "n", "8", "1"});
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_GT(seen.written_.size(), before);
    vtime shown = seen.written_[before];
    // In at its stop bit on the machine's clock, which stayed with the host's (a lone byte
    // in the 16550A's FIFO waits four frames more for its timeout).
    vtime frame = line_format{12, 8, 'N', 2}.frame_time();
    EXPECT_GE(shown, came + frame);
    EXPECT_LT(shown, came + 5 * frame + ms(1));
    EXPECT_EQ(m.console_bytes().back(), 'x');
}

} // namespace

// A host that is gone now and then (the process stopped by SIGSTOP, a debugger, cpulimit):
// from `first` on, `length` of every `period`. Its time moves when the machine lets it sleep;
// a stop that falls in a sleep ends it late (the sleep's end is a time on the clock), one
// that falls while the machine runs shows as the clock moved on at its next read.
class stopping_host : public vpc::clock {
  public:
    stopping_host(vtime first, vtime length, vtime period, bool in_sleeps)
        : next_(first), length_(length), period_(period), in_sleeps_(in_sleeps) {}
    vtime now() override {
        if (!in_sleeps_ && t_ >= next_) stop(t_);
        return t_;
    }
    bool wait_until(vtime until) override {
        if (until == never) until = t_ + sec(1);
        if (until <= t_) return false;
        if (in_sleeps_ && next_ < until) {
            vtime from = next_;
            stop(from);
            t_ = std::max(until, from + length_);
        } else {
            t_ = until;
            // Asleep, it was not stopped while running: only the last stop due is.
            while (period_ && next_ + period_ <= t_)
                next_ += period_;
        }
        return false;
    }
    vtime t_ = 0;

  private:
    void stop(vtime at) {
        t_ = std::max(t_, at + length_);
        next_ = period_ ? next_ + period_ : never;
    }
    vtime next_, length_, period_;
    bool in_sleeps_;
};

struct stop_case {
    const char* name;
    vtime first, length, period;
    bool in_sleeps;
};

void PrintTo(const stop_case& k, std::ostream* os) {
    *os << k.name;
}

struct clock_stop_test : clock_test, ::testing::WithParamInterface<stop_case> {};

TEST_P(clock_stop_test, time_the_host_was_gone_is_not_replayed) {
    // A script at 9600 stopped while it sends: before, the machine replayed the lost time at
    // the processor's speed, its bytes in one burst on the host's clock and the pause after
    // them over at once.
    const stop_case& k = GetParam();
    scripted_peer& peer = u.connect_peer();
    stopping_host host(k.first, k.length, k.period, k.in_sleeps);
    std::vector<vtime> sent; // on the host's clock, as each character leaves
    peer.on_receive = [&](scripted_peer&, const wire_char&) { sent.push_back(host.t_); };
    m.files.add("S.SET", std::string(2000, 'x') + "@P2000 Y@P2000 Z");
    m.use_clock(host);
    run_result r = vpc::run(m, {"C:\\LINEA.COM", "3f8", "4", "9600", "n", "8", "1", "S.SET", "X"});
    ASSERT_TRUE(r.returned()) << r;
    ASSERT_EQ(sent.size(), 2002u);
    ASSERT_TRUE(peer.heard_bytes() == std::string(2000, 'x') + "YZ") << "the bytes, in order";
    // Never faster than the line: in any 100 ms of the host's, the 96 characters of 9600
    // 8N1 (1.0417 ms each), the 11 that fit in the machine's 12 ms lead, and one at each end.
    const vtime window = ms(100);
    size_t most = 0;
    for (size_t i = 0, j = 0; i < sent.size(); ++i) {
        while (sent[i] - sent[j] >= window)
            ++j;
        most = std::max(most, i - j + 1);
    }
    EXPECT_LE(most, 109u);
    // Each pause lasts its length on the host's clock, later by the stops that fall just
    // before it begins and as it ends.
    const vtime lead = ms(13); // 12 ms ahead of the host, and a look's 1 ms
    vtime stops_in_it = k.period ? 2 * k.length : 0;
    for (size_t at : {size_t(2000), size_t(2001)}) {
        vtime pause = sent[at] - sent[at - 1];
        EXPECT_GE(pause + lead, sec(2)) << "the pause before byte " << at;
        EXPECT_LE(pause, sec(2) + stops_in_it + lead) << "the pause before byte " << at;
    }
    // The machine's clock is the host's again (behind by the last stop, if it came after the
    // host's last turn).
    EXPECT_LE(m.now(), host.t_ + lead);
    EXPECT_GE(m.now() + lead + (k.period ? k.length : 0), host.t_);
}

INSTANTIATE_TEST_SUITE_P(
    stops, clock_stop_test,
    ::testing::Values(stop_case{"five_seconds_in_a_sleep", sec(1), sec(5), 0, true},
                      stop_case{"five_seconds_while_running", sec(1), sec(5), 0, false},
                      stop_case{"half_of_every_100_ms", ms(300), ms(50), ms(100), true},
                      stop_case{"half_of_every_100_ms_running", ms(300), ms(50), ms(100), false}),
    [](const ::testing::TestParamInfo<stop_case>& p) { return std::string(p.param.name); });
