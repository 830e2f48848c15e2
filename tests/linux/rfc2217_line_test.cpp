// The rfc2217: line against python3-serial's example RFC 2217 server on its loop:// port,
// whose DSR follows DTR and CTS follows RTS: the card's DTR and RTS go out as SET-CONTROL and
// come back by NOTIFY-MODEMSTATE as the card's modem inputs. (The server looks at its
// lines once a second, so each change takes up to about a second to come back.)
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/telnet_com_port.h"
#include "platform/linux/poll_loop.h"
#include "platform/vpc/machine.h"
#include "tests/linux/loopback_port.h"

extern char** environ;

namespace {

const char* server_script = "/usr/share/doc/python3-serial/examples/rfc2217_server.py";

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = bind_loopback_port(s);
    close(s);
    return ntohs(a.sin_port);
}

class loop_server : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(access(server_script, R_OK), 0) << server_script << " (python3-serial)";
        port_ = std::to_string(free_port());
        const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        // The example listens on every address; run so, it listens on 127.0.0.1 only.
        std::string on_loopback =
            "import runpy, socket, sys; bind = socket.socket.bind; "
            "socket.socket.bind = lambda s, a: bind(s, ('127.0.0.1', a[1])); "
            "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')";
        std::vector<std::string> args = {python, "-c",  on_loopback, server_script,
                                         "-p",   port_, "loop://"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawnp(&pid_, python, &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        line_.reset();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The line, opened; the server may take a moment to listen.
    void open_line() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            host::line_request r;
            r.card = "3F8h";
            r.text = "rfc2217:127.0.0.1:" + port_;
            r.loop = &loop_;
            std::string error;
            line_ = host::make_line(r, error);
            ASSERT_TRUE(line_) << error;
            try {
                line_->card_touched(loop_.now());
                return;
            } catch (const vpc::run_stop&) {
                usleep(50000);
            }
        }
        FAIL() << "the server never took a connection";
    }

    // Runs the poll loop until the inputs are as wanted, or for at most 5 s.
    bool inputs_become(bool dsr, bool cts) {
        vpc::vtime until = loop_.now() + vpc::sec(5);
        while (loop_.now() < until) {
            vpc::modem_inputs in = line_->inputs(loop_.now());
            if (in.dsr == dsr && in.cts == cts) return true;
            loop_.wait_until(loop_.now() + vpc::ms(20));
        }
        return false;
    }

    std::string port_;
    pid_t pid_ = -1;
    host::poll_loop loop_;
    std::unique_ptr<vpc::serial_line> line_;
};

TEST_F(loop_server, dtr_and_rts_come_back_as_dsr_and_cts) {
    open_line();
    ASSERT_TRUE(line_);
    vpc::line_format f;
    f.divisor = 12;
    f.data_bits = 8;
    line_->format_changed(loop_.now(), f);
    const struct {
        bool dtr, rts;
    } steps[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& s : steps) {
        line_->outputs_changed(loop_.now(), s.dtr, s.rts);
        EXPECT_TRUE(inputs_become(s.dtr, s.rts)) << "DTR " << s.dtr << " RTS " << s.rts;
    }
    // loop:// has carrier always and no ring.
    EXPECT_TRUE(line_->inputs(loop_.now()).dcd);
    EXPECT_FALSE(line_->inputs(loop_.now()).ri);
}

} // namespace

namespace {

// The rfc2217: line against a server played by the test on 127.0.0.1: what goes on the
// wire for each thing the card does, before and after the server agrees to the option.
class scripted_server : public ::testing::Test {
  protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        host::line_request r;
        r.card = "3F8h";
        r.text = "rfc2217:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        r.loop = &loop_;
        std::string error;
        line_ = host::make_line(r, error);
        ASSERT_TRUE(line_) << error;
        connected_at_ = loop_.now();
        line_->card_touched(connected_at_); // connects into the backlog
        server_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(server_, 0);
        timeval t{0, 20000};
        setsockopt(server_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    void TearDown() override {
        line_.reset();
        if (server_ >= 0) close(server_);
        close(listener_);
    }

    // Lets the line run its loop for a while, then gives what reached the server.
    std::string heard() {
        for (int i = 0; i < 5; ++i)
            loop_.wait_until(loop_.now() + vpc::ms(10));
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(server_, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }
    void say(const std::string& bytes) {
        ASSERT_EQ(send(server_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    void sent(uint8_t byte, bool in_break = false) {
        vpc::wire_char c;
        c.byte = byte;
        c.in_break = in_break;
        line_->transmitted(c);
    }
    static vpc::line_format format(uint16_t divisor, uint8_t bits, char parity, uint8_t halves) {
        vpc::line_format f;
        f.divisor = divisor;
        f.data_bits = bits;
        f.parity = parity;
        f.stop_halves = halves;
        return f;
    }

    int listener_ = -1, server_ = -1;
    vpc::vtime connected_at_ = 0; // when the line connected and began its negotiation
    host::poll_loop loop_;
    std::unique_ptr<vpc::serial_line> line_;
};

using c = host::telnet::com_port_client;
const std::string do_com_port = "\xff\xfd\x2c";

TEST_F(scripted_server, settings_wait_for_the_option_then_go_as_their_end_result) {
    EXPECT_EQ(heard(),
              std::string("\xff\xfb\x2c\xff\xfb\x00\xff\xfb\x03\xff\xfd\x00\xff\xfd\x03", 15));
    // Before the server agrees, no setting goes out, and data waits for its answer, so that
    // the settings go first.
    line_->format_changed(loop_.now(), format(12, 8, 'N', 2));
    line_->outputs_changed(loop_.now(), true, true);
    sent('a');
    EXPECT_EQ(heard(), "");

    say(do_com_port);
    EXPECT_EQ(heard(), c::set_control(host::telnet::control_no_flow) +
                           c::set_modemstate_mask(0xFF) + c::set_baudrate(9600) +
                           c::set_datasize(8) + c::set_parity('N') + c::set_stopsize(2) +
                           c::set_control(host::telnet::control_dtr_on) +
                           c::set_control(host::telnet::control_rts_on) + "a");

    // A change of rate and format passes through the register writes' formats: only its
    // end result goes, and only what changed.
    line_->format_changed(loop_.now(), format(12, 5, 'N', 2));     // DLAB set
    line_->format_changed(loop_.now(), format(0x0C03, 5, 'N', 2)); // DLL written
    line_->format_changed(loop_.now(), format(3, 5, 'N', 2));      // DLM written
    line_->format_changed(loop_.now(), format(3, 7, 'E', 2));      // LCR written
    EXPECT_EQ(heard(), c::set_baudrate(38400) + c::set_datasize(7) + c::set_parity('E'));

    // The format goes ahead of the next character even before the host sleeps.
    line_->format_changed(loop_.now(), format(3, 7, 'E', 4));
    sent(0xFF);
    EXPECT_EQ(heard(), c::set_stopsize(4) + "\xff\xff");

    line_->outputs_changed(loop_.now(), false, true);
    line_->break_changed(loop_.now(), true);
    sent('x', true); // held in the break: never on the wire
    line_->break_changed(loop_.now(), false);
    EXPECT_EQ(heard(), c::set_control(host::telnet::control_dtr_off) +
                           c::set_control(host::telnet::control_break_on) +
                           c::set_control(host::telnet::control_break_off));
}

TEST_F(scripted_server, data_waits_a_second_at_most_for_a_server_that_never_answers) {
    heard();
    // The second counts from the connection, where the negotiation begins, not from the
    // data: under emulation the fixture and heard() take a good part of it.
    vpc::vtime start = connected_at_;
    sent('a');
    sent(0xFF);
    EXPECT_EQ(heard(), "");
    vpc::vtime due = line_->next_input_change(loop_.now());
    EXPECT_GT(due, start + vpc::ms(900));
    EXPECT_LE(due, start + vpc::ms(1100));
    while (loop_.now() < due)
        loop_.wait_until(due);
    line_->poll(loop_.now());
    EXPECT_EQ(heard(), "a\xff\xff");
    // What is left is the hint about a server silent in Telnet, once, and a look a second
    // after the data went at whether the server acknowledged it; then no timer.
    vpc::vtime written = loop_.now();
    for (int looks = 0; looks < 3; ++looks) {
        due = line_->next_input_change(loop_.now());
        if (due == vpc::never) break;
        EXPECT_LE(due, std::max(start + vpc::sec(2), written + vpc::sec(1)) + vpc::ms(100));
        while (loop_.now() < due)
            loop_.wait_until(due);
        line_->poll(loop_.now());
    }
    EXPECT_EQ(line_->next_input_change(loop_.now()), vpc::never) << "no timer after them";
}

TEST_F(scripted_server, modem_state_flow_control_and_data_from_the_server) {
    heard();
    say(do_com_port + "\xff\xfa\x2c\x6b\x30\xff\xf0"); // CTS and DSR on
    heard();
    vpc::modem_inputs in = line_->inputs(loop_.now());
    EXPECT_TRUE(in.cts && in.dsr && !in.ri && !in.dcd);
    say("\xff\xfa\x2c\x6b\xc0\xff\xf0"); // RI and DCD on, the others off
    heard();
    in = line_->inputs(loop_.now());
    EXPECT_TRUE(!in.cts && !in.dsr && in.ri && in.dcd);

    say("\xff\xfa\x2c\x6c\xff\xf0"); // FLOWCONTROL-SUSPEND
    heard();
    sent('h');
    sent('i');
    EXPECT_EQ(heard(), "");
    say("\xff\xfa\x2c\x6d\xff\xf0"); // FLOWCONTROL-RESUME
    EXPECT_EQ(heard(), "hi");

    // Data with FFh doubled, split in the middle of the doubling.
    say(std::string("A\xff", 2));
    heard();
    say(std::string("\xff"
                    "B",
                    2));
    heard();
    std::string got;
    while (line_->next_arrival() != vpc::never)
        got += static_cast<char>(line_->take().byte);
    EXPECT_EQ(got, "A\xff"
                   "B");
}

// A server that refuses BINARY for what we send: a CR waits for the byte after it, for two
// frames at most (the next one, sent back to back, ends one frame later), and goes as CR LF
// with an LF, else as CR NUL.
TEST_F(scripted_server, without_binary_a_cr_waits_two_frames_for_an_lf) {
    heard();
    say(do_com_port + std::string("\xff\xfe\x00", 3)); // and DONT BINARY
    line_->format_changed(loop_.now(), format(12, 8, 'N', 2));
    heard();
    auto send = [&](uint8_t byte, vpc::vtime end) {
        vpc::wire_char c;
        c.byte = byte;
        c.end = end;
        c.format = format(12, 8, 'N', 2);
        line_->transmitted(c);
    };
    vpc::vtime frame = format(12, 8, 'N', 2).frame_time();
    vpc::vtime t = loop_.now();
    send('\r', t);
    EXPECT_EQ(line_->next_input_change(t), t + 2 * frame);
    EXPECT_EQ(heard(), "");
    send('\n', t + frame);
    EXPECT_EQ(heard(), "\r\n");
    send('\r', t + 2 * frame);
    EXPECT_EQ(heard(), "");
    line_->poll(t + 4 * frame);
    EXPECT_EQ(heard(), std::string("\r\0", 2));
    send('\r', t + 5 * frame);
    send('A', t + 6 * frame);
    EXPECT_EQ(heard(), std::string("\r\0A", 3));
    // The server holds the line back (FLOWCONTROL-SUSPEND) while a CR waits: the CR waits
    // with what is held, and goes first when the server resumes.
    send('\r', t + 7 * frame);
    say("\xff\xfa\x2c\x6c\xff\xf0");
    heard();
    line_->poll(t + 9 * frame);
    send('B', t + 10 * frame);
    EXPECT_EQ(heard(), "");
    say("\xff\xfa\x2c\x6d\xff\xf0");
    EXPECT_EQ(heard(), std::string("\r\0B", 3));
}

// SET-CONTROL and the format's commands follow the data before them in the stream: a CR
// that waits for the byte after it goes first, as CR NUL (a server that applies DTR off or
// a new rate as it reads it has the whole text first).
TEST_F(scripted_server, without_binary_a_waiting_cr_goes_before_a_setting) {
    using c = host::telnet::com_port_client;
    heard();
    say(do_com_port + std::string("\xff\xfe\x00", 3)); // and DONT BINARY
    line_->format_changed(loop_.now(), format(12, 8, 'N', 2));
    line_->outputs_changed(loop_.now(), true, true);
    heard();
    const struct {
        const char* name;
        std::function<void()> change;
        std::string command;
    } cases[] = {
        {"DTR off", [&] { line_->outputs_changed(loop_.now(), false, true); },
         c::set_control(host::telnet::control_dtr_off)},
        {"DTR on", [&] { line_->outputs_changed(loop_.now(), true, true); },
         c::set_control(host::telnet::control_dtr_on)},
        // The format goes before the host waits (heard() lets the line's loop run).
        {"a new rate", [&] { line_->format_changed(loop_.now(), format(3, 8, 'N', 2)); },
         c::set_baudrate(38400)},
        {"break on", [&] { line_->break_changed(loop_.now(), true); },
         c::set_control(host::telnet::control_break_on)},
    };
    for (const auto& k : cases) {
        vpc::wire_char cr;
        cr.byte = '\r';
        cr.end = loop_.now();
        cr.format = format(12, 8, 'N', 2);
        line_->transmitted(cr);
        k.change();
        EXPECT_EQ(heard(), std::string("\r\0", 2) + k.command) << k.name;
    }
}

// The run ends right after the card's last characters, before the host's next turn: what
// the card sent between turns, and a CR still waiting for the byte after it (as CR NUL
// without BINARY), reach the server when the line closes.
TEST_F(scripted_server, the_last_characters_and_a_waiting_cr_go_when_the_line_closes) {
    heard();
    say(do_com_port + std::string("\xff\xfe\x00", 3)); // and DONT BINARY
    line_->format_changed(loop_.now(), format(12, 8, 'N', 2));
    heard();
    vpc::vtime t = loop_.now();
    for (uint8_t byte : {'O', 'K', '\r'}) {
        vpc::wire_char c;
        c.byte = byte;
        c.end = t;
        c.format = format(12, 8, 'N', 2);
        line_->transmitted(c);
    }
    line_.reset();
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(server_, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(got, std::string("OK\r\0", 4));
}

TEST_F(scripted_server, a_closed_connection_drops_the_modem_inputs) {
    heard();
    say(do_com_port + "\xff\xfa\x2c\x6b\xb0\xff\xf0");
    heard();
    EXPECT_TRUE(line_->inputs(loop_.now()).dcd);
    close(server_);
    server_ = -1;
    for (int i = 0; i < 5; ++i)
        loop_.wait_until(loop_.now() + vpc::ms(10));
    EXPECT_EQ(line_->inputs(loop_.now()), vpc::modem_inputs{});
    sent('z'); // goes nowhere, and nothing breaks
}

} // namespace
