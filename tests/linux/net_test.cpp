// What the network lines read from the system for their notices: the program that holds a
// TCP port, found on a /proc folder the test builds (never the machine's own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/lines/net.h"
#include "tests/linux/temp_folder.h"

namespace {

class proc_folder : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_temp_folder("linea-proc");
        ASSERT_FALSE(root_.empty());
        mkdir((root_ + "/net").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
    // A socket table as /proc/net/tcp or tcp6 has it: its heading, then rows of local
    // address (port in hex), state and inode.
    void table(const char* name, const std::vector<std::string>& rows) {
        std::ofstream f(root_ + "/net/" + name);
        f << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
             "uid  timeout inode\n";
        int sl = 0;
        for (const auto& r : rows)
            f << "   " << sl++ << ": " << r << "\n";
    }
    static std::string row(const std::string& local, const char* state, const char* inode) {
        std::string remote = local.size() > 13 ? std::string(32, '0') + ":0000" : "00000000:0000";
        return local + " " + remote + " " + state +
               " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
               " 1 0000000000000000 100 0 0 10 0";
    }
    // A process with its name and the sockets among its descriptors.
    void process(const char* pid, const char* comm, const std::vector<std::string>& sockets) {
        std::string dir = root_ + "/" + pid;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/fd").c_str(), 0755);
        std::ofstream(dir + "/comm") << comm << "\n";
        int fd = 0;
        for (const auto& inode : sockets)
            symlink(("socket:[" + inode + "]").c_str(),
                    (dir + "/fd/" + std::to_string(fd++)).c_str());
    }
    std::string root_;
};

TEST_F(proc_folder, the_program_listening_on_a_port_is_named) {
    table("tcp", {row("0100007F:1B58", "0A", "4242"),  // 127.0.0.1:7000, listening
                  row("0100007F:1B59", "01", "555"),   // 127.0.0.1:7001, a connection
                  row("00000000:1B5A", "0A", "888")}); // 0.0.0.0:7002, no process seen
    table("tcp6", {row(std::string(32, '0') + ":1F40", "0A", "9001")}); // [::]:8000
    process("100", "socat", {"17", "4242"});
    process("200", "ssh", {"555"});
    process("300", "nc6", {"9001"});
    mkdir((root_ + "/self").c_str(), 0755); // not a process number
    struct {
        const char* port;
        const char* holder;
    } cases[] = {
        {"7000", "socat (pid 100)"},
        {"8000", "nc6 (pid 300)"},
        {"7001", ""}, // connected, not listening: not what a bind runs into
        {"7002", ""}, // listening, but no descriptor this user may read holds it
        {"9000", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::port_holder(c.port, root_), c.holder) << c.port;
}

TEST_F(proc_folder, no_tables_name_no_holder) {
    process("100", "socat", {"4242"});
    EXPECT_EQ(host::port_holder("7000", root_), "");
    EXPECT_EQ(host::port_holder("7000", root_ + "/none"), "");
}

} // namespace
