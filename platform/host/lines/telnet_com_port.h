// The client's side of Telnet (RFC 854, option negotiation RFC 855) with the COM Port
// Control option (RFC 2217), as a network serial server (ser2net, a terminal server) speaks
// it. Nothing here does I/O: bytes from the server go in, and the serial line's data bytes,
// what the server told us (events) and what must go back at once (option answers) come
// out; the encoders build what the client sends. The line that owns a socket
// (rfc2217.cpp) glues the two together.
//
// The client offers WILL COM-PORT-OPTION, BINARY both ways and SUPPRESS-GO-AHEAD both ways,
// accepts those when the server asks, and refuses every other option. The stream is taken
// as binary from the start (a serial line's bytes are not text): only IAC (FFh) is special,
// doubled in data and inside sub-negotiations both ways. A server that refuses BINARY
// (DONT BINARY for what we send, WONT BINARY for what it sends; each direction on its own)
// gets Telnet's text rule for CR in that direction (RFC 854): a bare CR goes as CR NUL, CR
// LF stays CR LF, and a CR NUL received is a CR. Nothing waits for an answer: a server's
// replies to SET commands are reported as events and may never come (ser2net serving a pty
// never answers SET-CONTROL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {
namespace telnet {

// Telnet commands (RFC 854).
constexpr uint8_t iac = 255;
constexpr uint8_t cmd_dont = 254;
constexpr uint8_t cmd_do = 253;
constexpr uint8_t cmd_wont = 252;
constexpr uint8_t cmd_will = 251;
constexpr uint8_t cmd_sb = 250; // sub-negotiation begins
constexpr uint8_t cmd_se = 240; // sub-negotiation ends
constexpr uint8_t cmd_nop = 241;

// Options.
constexpr uint8_t opt_binary = 0;
constexpr uint8_t opt_echo = 1;
constexpr uint8_t opt_sga = 3; // suppress go-ahead
constexpr uint8_t opt_com_port = 44;

// COM-PORT-OPTION commands from the client; the server's have 100 added.
constexpr uint8_t cp_signature = 0;
constexpr uint8_t cp_set_baudrate = 1;
constexpr uint8_t cp_set_datasize = 2;
constexpr uint8_t cp_set_parity = 3;
constexpr uint8_t cp_set_stopsize = 4;
constexpr uint8_t cp_set_control = 5;
constexpr uint8_t cp_notify_linestate = 6;
constexpr uint8_t cp_notify_modemstate = 7;
constexpr uint8_t cp_flowcontrol_suspend = 8;
constexpr uint8_t cp_flowcontrol_resume = 9;
constexpr uint8_t cp_set_linestate_mask = 10;
constexpr uint8_t cp_set_modemstate_mask = 11;
constexpr uint8_t cp_purge_data = 12;
constexpr uint8_t cp_server = 100;

// SET-CONTROL values.
constexpr uint8_t control_no_flow = 1;
constexpr uint8_t control_break_on = 5;
constexpr uint8_t control_break_off = 6;
constexpr uint8_t control_dtr_on = 8;
constexpr uint8_t control_dtr_off = 9;
constexpr uint8_t control_rts_on = 11;
constexpr uint8_t control_rts_off = 12;

// NOTIFY-MODEMSTATE bits (the low four are the changes since the last notice).
constexpr uint8_t modem_cts = 0x10;
constexpr uint8_t modem_dsr = 0x20;
constexpr uint8_t modem_ri = 0x40;
constexpr uint8_t modem_dcd = 0x80;

// Longest sub-negotiation kept; the rest of a longer one is dropped.
constexpr size_t sb_limit = 256;

struct event {
    enum kind_t : uint8_t {
        com_port_on,  // the server agreed to COM-PORT-OPTION: settings may go now
        com_port_off, // it refused it (or dropped it): bytes pass, settings do not
        modem_state,  // NOTIFY-MODEMSTATE: value[0]
        line_state,   // NOTIFY-LINESTATE: value[0]
        suspend,      // FLOWCONTROL-SUSPEND: hold the data we send
        resume,       // FLOWCONTROL-RESUME
        answer,       // any other server command (101..112), e.g. the value a SET took
    } kind;
    uint8_t command = 0; // the server's command byte (answer)
    std::string value;   // what followed it, IAC IAC undone
    bool operator==(const event& o) const {
        return kind == o.kind && command == o.command && value == o.value;
    }
};

class com_port_client {
  public:
    // What the client says first.
    std::string start();

    // Bytes from the server, in any pieces (a command may be split anywhere). Appends the
    // line's data to `data`, what happened to `events`, and what must be sent back to
    // `replies` (option answers, our signature when asked).
    void receive(const uint8_t* bytes, size_t n, std::string& data, std::vector<event>& events,
                 std::string& replies);

    // The server has said DO COM-PORT-OPTION.
    bool com_port() const { return us_[opt_com_port] == on; }
    // Whether BINARY holds for what we send and for what the server sends: until the server
    // refuses it (or drops it), it does.
    bool binary_out() const { return us_[opt_binary] != off; }
    bool binary_in() const { return him_[opt_binary] != off; }

    // One data byte of the card's, as it goes on the wire now: IAC doubled and, without
    // BINARY, a CR held until the next byte tells CR LF from CR NUL ("" while it waits).
    std::string data(uint8_t byte);
    // A CR waits for the byte after it; cr_end() gives it as CR NUL when none came in time.
    bool cr_waiting() const { return cr_out_; }
    std::string cr_end();

    // ---- what the client sends ----
    static std::string escape(const uint8_t* bytes, size_t n);         // data, IAC doubled
    static std::string command(uint8_t cmd, const std::string& value); // IAC SB 44 ... IAC SE
    static std::string set_baudrate(uint32_t baud);
    static std::string set_datasize(uint8_t bits);   // 5..8
    static std::string set_parity(char parity);      // N O E M S
    static std::string set_stopsize(uint8_t halves); // 2 = 1 bit, 3 = 1.5, 4 = 2
    static std::string set_control(uint8_t value);
    static std::string set_modemstate_mask(uint8_t mask);

  private:
    enum state : uint8_t { off, asked, on }; // one side of one option (the Q method, simplified)
    enum parse : uint8_t { in_data, in_iac, in_option, in_sb_option, in_sb, in_sb_iac };

    void command_byte(uint8_t c, std::vector<event>& events, std::string& replies);
    void option(uint8_t verb, uint8_t opt, std::vector<event>& events, std::string& replies);
    void sub_negotiation(std::vector<event>& events, std::string& replies);

    state us_[256] = {};  // options we perform (WILL)
    state him_[256] = {}; // options the server performs
    parse parse_ = in_data;
    uint8_t verb_ = 0;
    uint8_t sb_option_ = 0;
    std::string sb_;
    bool cr_in_ = false;  // the last data byte from the server was a CR (without BINARY)
    bool cr_out_ = false; // a CR of the card's waits for the byte after it
};

} // namespace telnet
} // namespace host
