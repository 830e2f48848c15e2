// The rfc2217: line against python3-serial's example RFC 2217 server on its loop:// port,
// whose DSR follows DTR and CTS follows RTS: the card's DTR and RTS go out as SET-CONTROL and
// come back by NOTIFY-MODEMSTATE as the card's modem inputs. (The server looks at its
// lines once a second, so each change takes up to about a second to come back.)
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/lines/kinds.h"
#include "platform/vpc/machine.h"

extern char** environ;

namespace {

const char* server_script = "/usr/share/doc/python3-serial/examples/rfc2217_server.py";

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

class loop_server : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(access(server_script, R_OK), 0) << server_script << " (python3-serial)";
        port_ = std::to_string(free_port());
        const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> args = {python, server_script, "-p", port_, "loop://"};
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
