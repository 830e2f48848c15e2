// The far end of the lines over TCP (tcp.cpp, tcp_listen.cpp, rfc2217.cpp): one connected
// socket, a part the line holds. It is read by the one rule of host_line (room() before each
// read), written through an outbox, and watched for a peer that has gone (the names,
// addresses and socket options are in net.h).
//
// A peer's FIN (read() giving 0) says only that it sends nothing more: `socat - TCP:...`
// whose input has ended still reads the answer. What the card sends still goes to it, and
// the connection ends when the peer really goes: a write it resets, a reset or an error,
// the check for a far end that acknowledges nothing (below). TCP cannot tell such a peer
// from one that closed the whole connection until bytes go to it: the one that closed
// answers them with a reset, the other acknowledges them. So while the card sends (bytes
// went to the peer less than half_closed_wait ago) the bytes tell; once the peer has
// acknowledged some sent after its FIN it takes bytes, and stays. A FIN with nothing going
// out for that long tells nothing more, and is the peer closing, as it mostly is (a server
// restarted, a peer that left): the line goes on as for a closed connection at once (tcp:
// connects again), or once the card has stopped sending for half_closed_wait. A line whose
// protocol has a unit that reaches no far device (rfc2217's Telnet NOP) sends one at the FIN
// and knows at once.
//
// TCP has no modem lines: on a raw connection their inputs stay off. A character sent while
// the break bit holds the line spacing never reaches the far end (as on a wire); raw TCP
// cannot carry the break itself.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/lines/host_line.h"
#include "platform/host/lines/net.h"

namespace host {

// One connected socket (none yet, or none any more) and its outbox.
class socket_peer {
  public:
    // What the line does with what comes from the socket.
    class user {
      public:
        // Bytes the peer sent, read at time t.
        virtual void from_peer(const uint8_t* bytes, size_t n, vtime t) = 0;
        // The connection broke or was closed; the socket is closed by then.
        virtual void peer_lost(const std::string& why) = 0;
        // Bytes the line may send that reach nothing beyond the peer (a Telnet NOP), to see
        // whether a peer that has sent its FIN still takes bytes; "" when all it sends is the
        // card's.
        virtual std::string no_op() const { return ""; }

      protected:
        ~user() = default;
    };

    socket_peer(const line_request& r, user& u) : request_(r), user_(u) {}
    // At the end what waits goes as far as the kernel takes it (the card's last characters,
    // sent after the host's last turn, and a CR its protocol sent as the line closed), and a
    // command the far end has begun to get is finished (half a second at most), never cut.
    ~socket_peer() {
        if (sock_ != no_socket) {
            socket_sink to(sock_);
            out_.flush(to);
            out_.finish(to, 500);
        }
        close();
    }
    socket_peer(const socket_peer&) = delete;
    socket_peer& operator=(const socket_peer&) = delete;

    // The connected socket the peer is from now on (there was none).
    void connected(socket_id s) { sock_ = s; }
    bool up() const { return sock_ != no_socket; }
    socket_id socket() const { return sock_; }
    // Whether a wait item is the peer's.
    bool is(const wait_item& w) const { return w.id == sock_ && sock_ != no_socket; }
    void close();

    // The peer's FIN is asked for even when there is no room for its bytes, until it has
    // come; its bytes until they have ended, and not while what the last of them made the
    // line answer still waits for it (owed_). A reset or an error the wait always says.
    void add_wait(std::vector<wait_item>& items, bool wants_bytes) const {
        if (sock_ == no_socket) return;
        uint8_t want = wants_of(wants_bytes && !ended_ && !owed_, out_);
        items.push_back(
            socket_wait(sock_, static_cast<uint8_t>(want | (fin_seen_ ? 0 : wait_fin))));
    }
    // The peer has sent its FIN: nothing more comes from it (what it sent before may still
    // wait to be read).
    bool sends_nothing_more() const { return up() && fin_seen_; }
    // ... and has acknowledged bytes sent to it after its FIN: it is there, and takes them.
    bool takes_bytes() const { return up() && takes_bytes_; }
    // A peer that sends nothing more and has not shown that it takes bytes, let go at time t
    // for another (a tcp-listen caller): what it sent is read to its end, and it is lost.
    void let_go(vtime t);
    // What the wait found of the socket (wait_item::got): writes what waits, reads no more
    // than `room` bytes, and sees the peer go.
    void ready(uint8_t got, vtime t, size_t room);
    // The bytes as one unit through the outbox (lost whole when the far end takes nothing).
    void send(const std::string& bytes);
    // The same, kept for the host's next turn: the characters the card sends between two
    // turns go out in one write.
    void hold(const std::string& bytes);
    void send_held();

    // The far end's liveness is looked at while data waits for it (below): when next, and
    // the look at time t.
    vtime next_check(vtime after) const;
    void poll(vtime t);

    // A far end that has acknowledged nothing for this long while data it has not
    // acknowledged is in flight is gone. One that reads nothing but answers the kernel's
    // window probes has nothing in flight, and stays however long it stalls; one gone
    // while the line is idle is found by the keepalive (keep_alive).
    static constexpr vtime dead_after = vpc::sec(25);
    // What one look at the socket decides: the far end is gone, the line looks again
    // `again` from now, or it needs to look no more (vpc::never); `blind` when the answer
    // told nothing of the data in flight.
    struct verdict {
        bool dead;
        vtime again;
        bool blind;
    };
    // From what the system says of the data in flight (ack_state_of) and whether the outbox
    // holds any. An answer that does not know the time of the last acknowledgement and the
    // packets in flight tells nothing of them: the line then looks no more, and a far end
    // gone is left to the keepalive and to the kernel's own limit on retransmissions.
    static verdict look(const ack_state& a, bool waiting);

    // How long after bytes last went to a peer that has sent its FIN (and not yet shown that
    // it takes bytes) it keeps the connection: a script's next line or the next key has this
    // long to show that it still listens.
    static constexpr vtime half_closed_wait = vpc::sec(3);

  private:
    // Bytes went to the socket: its liveness is looked at a second from now.
    void wrote();
    // Reads what the peer sent to its end (a peer that has gone sends nothing more; what it
    // left is no more than the small window), then loses it for why (when the socket says
    // no other reason).
    void read_to_end(vtime t, const std::string& why);
    // Whether a peer that has sent its FIN may still be reading at time t.
    bool listening(vtime t) const;
    // Why a write failed: a peer that had sent its FIN has closed the connection.
    std::string write_failed(int err) const;
    static constexpr const char* closed = "the far end closed the connection";
    void lost(const std::string& why) {
        close();
        user_.peer_lost(why);
    }

    const line_request& request_;
    user& user_;
    socket_id sock_ = no_socket;
    outbox out_;
    vtime check_at_ = vpc::never;
    bool blind_ = false; // TCP_INFO said too little on this connection: no more looks
    // The peer's FIN: seen by poll(), and read; bytes sent to it since, and acknowledged.
    bool fin_seen_ = false, ended_ = false, sent_since_ = false, takes_bytes_ = false;
    vtime listens_until_ = 0; // half_closed_wait after bytes last went to the peer
    // What the peer's bytes make the line send back (Telnet's answers) is no data of the
    // card's, which the line's rate bounds: a peer that sends negotiation as fast as it can
    // and reads our answers more slowly would fill the outbox again each time it emptied.
    // So while answers to what it sent wait in the outbox, nothing more of it is read: the
    // kernel holds it back until it has read them.
    bool owed_ = false;
    unsigned sends_ = 0; // units sent, to see whether the peer's bytes made any
};

} // namespace host
