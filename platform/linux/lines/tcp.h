// tcp:HOST:PORT: raw bytes to a server, as ser2net's raw mode and DOSBox's nullmodem with
// transparent:1 carry them (rfc2217.cpp builds on it for a server that speaks Telnet).
#pragma once

#include "platform/linux/lines/socket_line.h"

namespace host {

// A connection that the server closes, or that fails, is made again (reconnect in
// comeback.h), unless the wiring says once; meanwhile the line is quiet and what the card
// sends goes nowhere.
class tcp_line : public socket_line {
  public:
    tcp_line(const line_request& r, const std::string& host, const std::string& port)
        : socket_line(r), host_(host), port_(port) {}

    bool open(vtime t, std::string& why) override;
    vtime next_input_change(vtime after) const override;
    void poll(vtime t) override;
    void add_fds(std::vector<pollfd>& fds) override;
    void handle(const pollfd* fds, size_t n, vtime t) override;
    void transmitted(const vpc::wire_char& c) override;

  protected:
    // A connection is made (the first or again) at time t.
    virtual void connected(vtime) {}
    // What else the line waits for while connected, and its turn (rfc2217's negotiation).
    virtual vtime timer() const { return vpc::never; }
    virtual void timer_due(vtime) {}
    // What came_back says: the settings that go to the server again.
    virtual std::string settings() const { return ""; }

    std::string look_for_it(std::string& cannot) override;
    // A server whose first bytes are Telnet negotiation (IAC WILL, WONT, DO or DONT) speaks
    // Telnet, whose bytes the program would show as data: said once, with the line for it.
    void from_peer(const uint8_t* bytes, size_t n, vtime t) override;

    std::string host_, port_;

  private:
    void reached(reconnect::step s, vtime t);
    void connection_made(vtime t);

    reconnect again_;
    bool unreached_said_ = false;
    std::string opening_; // a connection's first two bytes, while they come
    bool telnet_said_ = false;
};

} // namespace host
