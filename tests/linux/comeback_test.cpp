// Lines that come back: the back-off's waits, the watch on a device's path (in a folder the
// test makes, with the folders on the way removed and made again as udev does with by-id),
// and the connects made again to a listener on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/lines/path_watch.h"
#include "platform/linux/lines/reconnect.h"
#include "tests/linux/loopback_port.h"

using host::backoff;
using host::path_watch;
using host::reconnect;
using vpc::ms;
using vpc::sec;
using vpc::vtime;

namespace {

TEST(backoff, half_a_second_doubling_to_ten_and_again_from_the_start_after_a_lasting_line) {
    backoff b;
    vtime t = sec(100);
    b.reached(t);
    b.lost(t + sec(5));
    std::vector<vtime> waits;
    vtime at = t + sec(5);
    for (int i = 0; i < 8; ++i) {
        vtime next = b.next(at);
        waits.push_back(next - at);
        at = next;
    }
    std::vector<vtime> want = {ms(500), sec(1), sec(2), sec(4), sec(8), sec(10), sec(10), sec(10)};
    EXPECT_EQ(waits, want);

    b.reached(at);
    b.lost(at + backoff::lasting);
    EXPECT_EQ(b.next(at + sec(2)), at + sec(2) + ms(500)) << "it had lasted: from the start";
}

TEST(backoff, a_connection_closed_at_once_does_not_start_the_waits_again) {
    backoff b;
    b.reached(0);
    b.lost(sec(2));
    for (int i = 0; i < 5; ++i)
        b.next(sec(3));
    EXPECT_EQ(b.wait(), sec(8));
    b.reached(sec(20));
    b.lost(sec(20) + ms(10));
    EXPECT_EQ(b.next(sec(21)), sec(21) + sec(10));
}

class watch_folder : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/linea-watch-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
    // Whether the watch's descriptor is readable within a moment.
    static bool readable(const path_watch& w, int wait_ms = 1000) {
        pollfd p{w.fd(), POLLIN, 0};
        return ::poll(&p, 1, wait_ms) == 1;
    }
    static void touch(const std::string& path) { ::close(::open(path.c_str(), O_CREAT, 0600)); }
    std::string root_;
};

TEST_F(watch_folder, a_link_made_in_the_folder_is_seen_and_other_names_are_not) {
    path_watch w(root_ + "/dev");
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    touch(root_ + "/other");
    ASSERT_TRUE(readable(w));
    EXPECT_FALSE(w.changed()) << "another name in the folder";
    ASSERT_EQ(symlink("/dev/null", (root_ + "/dev").c_str()), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    EXPECT_FALSE(readable(w, 0)) << "everything was read";
}

TEST_F(watch_folder, a_link_renamed_into_place_and_a_mode_set_are_seen) {
    path_watch w(root_ + "/dev");
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    touch(root_ + "/.tmp-link");
    ASSERT_TRUE(readable(w));
    EXPECT_FALSE(w.changed());
    ASSERT_EQ(rename((root_ + "/.tmp-link").c_str(), (root_ + "/dev").c_str()), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    ASSERT_EQ(chmod((root_ + "/dev").c_str(), 0660), 0); // udev gives the dialout group its say
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
}

TEST_F(watch_folder, folders_on_the_way_that_do_not_exist_yet_are_waited_for_one_by_one) {
    std::string by_id = root_ + "/serial/by-id", path = by_id + "/usb-X-if00";
    path_watch w(path);
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    ASSERT_EQ(mkdir((root_ + "/serial").c_str(), 0755), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed()) << "a folder on the way: worth a look";
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    touch(by_id + "/usb-Y-if00");
    ASSERT_TRUE(readable(w));
    EXPECT_FALSE(w.changed()) << "watching by-id now: another adapter's link";
    touch(path);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
}

TEST_F(watch_folder, the_folder_removed_with_its_last_link_and_made_again) {
    std::string by_id = root_ + "/by-id", path = by_id + "/usb-X";
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    path_watch w(path);
    std::string why;
    ASSERT_TRUE(w.arm(why)) << why;
    ASSERT_EQ(rmdir(by_id.c_str()), 0);
    ASSERT_TRUE(readable(w));
    w.changed(); // the watch moves up to the folder that is left
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
    touch(path);
    ASSERT_TRUE(readable(w));
    EXPECT_TRUE(w.changed());
}

TEST_F(watch_folder, one_descriptor_while_armed_and_none_after) {
    path_watch w(root_ + "/dev");
    std::string why;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(w.arm(why)) << why;
        EXPECT_GE(w.fd(), 0);
        int fd = w.fd();
        ASSERT_TRUE(w.arm(why)) << "armed again: the same descriptor";
        EXPECT_EQ(w.fd(), fd);
        w.disarm();
        EXPECT_FALSE(w.armed());
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed";
    }
}

// A listener on 127.0.0.1 at a port of its own, and its address as the line resolved it.
struct local_server {
    int fd = -1;
    host::net_address address;
    local_server() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = bind_loopback_port(fd);
        address.family = AF_INET;
        address.type = SOCK_STREAM;
        std::memcpy(&address.addr, &a, sizeof a);
        address.len = sizeof a;
    }
    ~local_server() { ::close(fd); }
    void listen_now() { ::listen(fd, 4); }
};

// Runs the reconnect until it connects or fails, as the line's poll loop would.
reconnect::step attempt(reconnect& r, vtime t) {
    reconnect::step s = r.poll(t);
    while (s == reconnect::waiting && r.fd() >= 0) {
        pollfd p{r.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1) return reconnect::waiting;
        s = r.ready(t);
    }
    return s;
}

TEST(reconnect, refused_then_waits_then_connects_once_the_server_listens) {
    local_server server;
    reconnect r;
    r.set_addresses({server.address}, nullptr);
    EXPECT_EQ(r.due(), vpc::never) << "up: no timer";
    r.lost(sec(10));
    EXPECT_EQ(r.due(), sec(10) + ms(500));
    EXPECT_EQ(r.poll(sec(10) + ms(499)), reconnect::waiting);
    EXPECT_EQ(r.fd(), -1);
    EXPECT_EQ(attempt(r, sec(10) + ms(500)), reconnect::failed);
    EXPECT_EQ(r.why(), "Connection refused");
    EXPECT_EQ(r.due(), sec(10) + ms(500) + sec(1)) << "the wait doubles";
    server.listen_now();
    ASSERT_EQ(attempt(r, sec(12)), reconnect::connected);
    int fd = r.take();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(r.fd(), -1);
    EXPECT_EQ(r.due(), vpc::never);
    int accepted = accept(server.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(fd);
}

TEST(reconnect, each_address_in_turn_within_one_round) {
    local_server refusing, listening; // localhost as ::1 and 127.0.0.1, one of them answering
    listening.listen_now();
    reconnect r;
    r.set_addresses({refusing.address, listening.address}, nullptr);
    r.lost(0);
    ASSERT_EQ(attempt(r, ms(500)), reconnect::connected);
    int fd = r.take();
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(std::memcmp(&peer, &listening.address.addr, sizeof peer), 0);
    ::close(fd);
}

} // namespace
