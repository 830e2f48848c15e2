// The Telnet / COM Port Control parser: what a server's bytes become (data, events, answers
// sent back), whole and in every split, and what the client's encoders put on the wire.
#include "platform/host/lines/telnet_com_port.h"

#include <gtest/gtest.h>

namespace {

using namespace host::telnet;
using bytes = std::vector<int>;

// Narrows each int to one byte, so 255 becomes FFh. Appending character by character keeps zero
// bytes, which building from a C string would end at; the CR NUL rows depend on that.
std::string str(const bytes& b) {
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

// The defaults suit events that carry neither code nor value, such as com_port_on and
// com_port_off; the others give the server's code, and its value where there is one.
event ev(event::kind_t kind, uint8_t command = 0, const bytes& value = {}) {
    return {kind, command, str(value)};
}

// One row of the parser's table: what the server sends, and the three outputs it must give. Events
// are compared in their order, but data and events are gathered apart, so a row does not check how
// the two interleave.
struct parse_case {
    const char* name;
    bool started; // the client had sent its opening offers
    bytes in;
    bytes data;
    std::vector<event> events;
    bytes replies;
};

// Telnet's command bytes, then the option numbers. They are ints, like the elements of bytes, so a
// row can mix them with character literals; IAC in a row's input is the same value as a data byte
// FFh, which is why data has to double it.
const int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
const int NOP = 241, COM = 44, BIN = 0, ECHO = 1, SGA = 3, TTYPE = 24;

// Whether an agreement gets a reply depends on what start() offered. IAC DO COM answers an offer
// already made and gets none, but unasked it gets IAC WILL COM. start() never sends DO COM, so a
// server's WILL COM is answered even after it. The server's codes are the client's plus 100: 101
// answers the rate command 1, and 105 the control command 5.
const parse_case parse_cases[] = {
    {"plain_data", true, {'a', 'b', 0, '\r', 0x80}, {'a', 'b', 0, '\r', 0x80}, {}, {}},
    {"iac_iac_is_ff", true, {'a', IAC, IAC, 'b', IAC, IAC}, {'a', 0xFF, 'b', 0xFF}, {}, {}},
    {"nop_and_stray_se_ignored", true, {'a', IAC, NOP, 'b', IAC, SE, 'c'}, {'a', 'b', 'c'}, {}, {}},
    {"do_com_port_answers_our_will", true, {IAC, DO, COM}, {}, {ev(event::com_port_on)}, {}},
    {"do_com_port_unasked_is_accepted",
     false,
     {IAC, DO, COM},
     {},
     {ev(event::com_port_on)},
     {IAC, WILL, COM}},
    {"do_com_port_twice_answered_once",
     true,
     {IAC, DO, COM, IAC, DO, COM},
     {},
     {ev(event::com_port_on)},
     {}},
    {"dont_com_port_refuses_ours", true, {IAC, DONT, COM}, {}, {ev(event::com_port_off)}, {}},
    {"com_port_dropped_after_agreeing",
     true,
     {IAC, DO, COM, IAC, DONT, COM},
     {},
     {ev(event::com_port_on), ev(event::com_port_off)},
     {IAC, WONT, COM}},
    {"do_unknown_options_refused",
     true,
     {IAC, DO, ECHO, IAC, DO, TTYPE, IAC, DO, 200},
     {},
     {},
     {IAC, WONT, ECHO, IAC, WONT, TTYPE, IAC, WONT, 200}},
    {"will_unknown_options_refused",
     true,
     {IAC, WILL, ECHO, IAC, WILL, TTYPE},
     {},
     {},
     {IAC, DONT, ECHO, IAC, DONT, TTYPE}},
    {"dont_unknown_option_needs_no_answer", true, {IAC, DONT, ECHO, IAC, WONT, ECHO}, {}, {}, {}},
    {"binary_and_sga_agreed_silently",
     true,
     {IAC, DO, BIN, IAC, WILL, BIN, IAC, DO, SGA, IAC, WILL, SGA},
     {},
     {},
     {}},
    {"binary_offered_unasked",
     false,
     {IAC, WILL, BIN, IAC, DO, SGA},
     {},
     {},
     {IAC, DO, BIN, IAC, WILL, SGA}},
    {"server_will_com_port_taken", true, {IAC, WILL, COM}, {}, {}, {IAC, DO, COM}},
    {"wont_binary_after_agreeing",
     true,
     {IAC, WILL, BIN, IAC, WONT, BIN, IAC, WONT, BIN},
     {},
     {},
     {IAC, DONT, BIN}},
    {"notify_modemstate",
     true,
     {IAC, SB, COM, 107, 0xB1, IAC, SE},
     {},
     {ev(event::modem_state, 107, {0xB1})},
     {}},
    {"notify_modemstate_ff_doubled",
     true,
     {'x', IAC, SB, COM, 107, IAC, IAC, IAC, SE, 'y'},
     {'x', 'y'},
     {ev(event::modem_state, 107, {0xFF})},
     {}},
    {"notify_linestate",
     true,
     {IAC, SB, COM, 106, 0x10, IAC, SE},
     {},
     {ev(event::line_state, 106, {0x10})},
     {}},
    {"baud_answer_with_iac_inside",
     true,
     {IAC, SB, COM, 101, 0, 0, IAC, IAC, 0x80, IAC, SE},
     {},
     {ev(event::answer, 101, {0, 0, 0xFF, 0x80})},
     {}},
    {"control_answer",
     true,
     {IAC, SB, COM, 105, 8, IAC, SE},
     {},
     {ev(event::answer, 105, {8})},
     {}},
    {"flow_suspend_resume",
     true,
     {IAC, SB, COM, 108, IAC, SE, 'a', IAC, SB, COM, 109, IAC, SE},
     {'a'},
     {ev(event::suspend, 108), ev(event::resume, 109)},
     {}},
    {"signature_asked_for",
     true,
     {IAC, SB, COM, 100, IAC, SE},
     {},
     {},
     {IAC, SB, COM, 0, 'l', 'i', 'n', 'e', 'a', IAC, SE}},
    {"signature_given",
     true,
     {IAC, SB, COM, 100, 'S', '2', 'N', IAC, SE},
     {},
     {ev(event::answer, 100, {'S', '2', 'N'})},
     {}},
    {"client_code_from_server_ignored", true, {IAC, SB, COM, 7, 0x30, IAC, SE}, {}, {}, {}},
    {"other_option_sub_negotiation_ignored",
     true,
     {IAC, SB, TTYPE, 1, IAC, SE, 'z'},
     {'z'},
     {},
     {}},
    {"empty_sub_negotiation_ignored", true, {IAC, SB, COM, IAC, SE, 'z'}, {'z'}, {}, {}},
    // No option byte: the IAC that stands in its place ends the sub-negotiation, and what
    // follows is data again.
    {"sb_without_option_then_data",
     true,
     {'a', IAC, SB, IAC, SE, 'b', 'c', IAC, IAC, 'd'},
     {'a', 'b', 'c', 0xFF, 'd'},
     {},
     {}},
    {"sb_without_option_then_command",
     true,
     {IAC, SB, IAC, DO, ECHO, 'q'},
     {'q'},
     {},
     {IAC, WONT, ECHO}},
    {"sb_option_ff_doubled", true, {IAC, SB, IAC, IAC, 1, IAC, SE, 'z'}, {'z'}, {}, {}},
    // Without BINARY from the server (WONT BINARY) a CR comes as CR NUL or CR LF (RFC 854):
    // the NUL goes, the LF stays; a command between CR and NUL leaves them a pair. Our own
    // side's refusal (DONT BINARY) or BINARY agreed again leave the server's bytes as sent.
    {"no_binary_in_cr_nul_is_cr",
     true,
     {IAC, WONT, BIN, 'A', '\r', 0, 'B', '\r', '\n', 'C', '\r', '\r', 0, 0, 'D'},
     {'A', '\r', 'B', '\r', '\n', 'C', '\r', '\r', 0, 'D'},
     {},
     {}},
    {"no_binary_in_cr_then_ff_and_command",
     true,
     {IAC, WONT, BIN, '\r', IAC, IAC, 0, '\r', IAC, NOP, 0, 'x'},
     {'\r', 0xFF, 0, '\r', 'x'},
     {},
     {}},
    {"no_binary_out_leaves_cr_nul_in",
     true,
     {IAC, DONT, BIN, 'A', '\r', 0, 'B'},
     {'A', '\r', 0, 'B'},
     {},
     {}},
    {"binary_in_again_keeps_cr_nul",
     true,
     {IAC, WONT, BIN, IAC, WILL, BIN, 'A', '\r', 0},
     {'A', '\r', 0},
     {},
     {IAC, DO, BIN}},
    {"command_inside_sb_drops_it",
     true,
     {IAC, SB, COM, 107, 0x30, IAC, DO, ECHO, 'q'},
     {'q'},
     {},
     {IAC, WONT, ECHO}},
};

// Adds nothing to the fixture; it only carries the row as the test's parameter.
class parse : public ::testing::TestWithParam<parse_case> {};

// Hands the pieces to one client in turn. The outputs are never cleared here, so they gather over
// the pieces, and a caller that feeds twice gets the sum of both. Whatever half command a piece
// ends in has to be kept by the client until the next one.
void feed(com_port_client& c, const std::vector<bytes>& pieces, std::string& data,
          std::vector<event>& events, std::string& replies) {
    for (const auto& p : pieces) {
        std::string s = str(p);
        c.receive(reinterpret_cast<const uint8_t*>(s.data()), s.size(), data, events, replies);
    }
}

// TCP may cut the stream anywhere, so the result must not depend on the cuts: all splits of a row
// are held to the same data, events and replies.
TEST_P(parse, whole_and_in_every_split) {
    const parse_case& k = GetParam();
    // Whole, then one byte at a time, then cut in two at every place.
    std::vector<std::vector<bytes>> splits = {{k.in}, {}};
    // One byte per piece makes the parser return in each of its states, among them between the two
    // IACs of a doubled FFh and between a CR and its NUL.
    for (int b : k.in)
        splits[1].push_back({b});
    // Starts at 1 and stops short of the size, so neither half is empty. For the three bytes IAC
    // DO COM the cuts are 1 and 2, which makes four splits with the two above.
    for (size_t cut = 1; cut < k.in.size(); ++cut)
        splits.push_back({bytes(k.in.begin(), k.in.begin() + static_cast<long>(cut)),
                          bytes(k.in.begin() + static_cast<long>(cut), k.in.end())});
    // The index in a failure message tells the split: 0 is the whole input, 1 is byte by byte, and
    // from 2 on the cut is after i - 1 bytes.
    for (size_t i = 0; i < splits.size(); ++i) {
        // A new client for each split, since the options agreed and any waiting CR would otherwise
        // carry over and change the replies.
        com_port_client c;
        // The opening offers it returns are dropped, so replies holds only the answers to the
        // row's input.
        if (k.started) c.start();
        std::string data, replies;
        std::vector<event> events;
        feed(c, splits[i], data, events, replies);
        EXPECT_EQ(data, str(k.data)) << "split " << i;
        EXPECT_EQ(events, k.events) << "split " << i;
        EXPECT_EQ(replies, str(k.replies)) << "split " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(telnet, parse, ::testing::ValuesIn(parse_cases),
                         [](const ::testing::TestParamInfo<parse_case>& i) {
                             // The row's name becomes part of the test's name, so googletest needs
                             // it unique and made of letters, digits and underscores only.
                             return std::string(i.param.name);
                         });

// Follows com_port() through offer, agreement and refusal on a single client. The offer alone must
// not turn it on: settings may go out only after the server's DO.
TEST(telnet, com_port_state_follows_the_server) {
    com_port_client c;
    std::string d, r;
    std::vector<event> e;
    // The order of the offers is checked too. COM is offered in our direction only, while BINARY
    // and SGA are asked for in both.
    EXPECT_EQ(c.start(),
              str({IAC, WILL, COM, IAC, WILL, BIN, IAC, WILL, SGA, IAC, DO, BIN, IAC, DO, SGA}));
    EXPECT_FALSE(c.com_port());
    feed(c, {{IAC, DO}}, d, e, r);
    EXPECT_FALSE(c.com_port()); // half a command decides nothing
    feed(c, {{COM}}, d, e, r);
    EXPECT_TRUE(c.com_port());
    feed(c, {{IAC, DONT, COM}}, d, e, r);
    EXPECT_FALSE(c.com_port());
}

// A server could send a sub-negotiation without end, so the parser keeps a limited part of it. It
// must still read on to IAC SE, or the rest of the value would turn up as data before "ok".
TEST(telnet, long_sub_negotiation_is_cut_and_the_stream_goes_on) {
    com_port_client c;
    c.start();
    bytes in = {IAC, SB, COM, 100};
    // Has to be at least sb_limit - 1 bytes for the expected value to be reached; a higher limit
    // may need a longer input here.
    for (int i = 0; i < 1000; ++i)
        in.push_back('s');
    in.insert(in.end(), {IAC, SE, 'o', 'k'});
    std::string d, r;
    std::vector<event> e;
    feed(c, {in}, d, e, r);
    EXPECT_EQ(d, "ok");
    // Asserted rather than expected, because the next line reads e[0].
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].value, std::string(sb_limit - 1, 's'));
}

// What the card's bytes become on the wire: with BINARY as they are (FFh doubled); without
// it in our direction, a bare CR as CR NUL and CR LF as it is, the CR waiting for the next
// byte (or for cr_end, when none comes in time).
TEST(telnet, data_with_and_without_binary) {
    // The server's bytes set the state, then the card's bytes are encoded under it. With no answer
    // from the server, BINARY counts as on, so a bare CR goes as it is. In the "refused" row, CR
    // CR LF becomes CR NUL CR LF: the second CR settles the first, then pairs with the LF. The
    // card's own NUL after a CR is kept, giving CR NUL NUL.
    const struct {
        const char* name;
        bytes server; // what the server said first
        bytes card;   // the card's bytes
        bytes wire;
    } cases[] = {
        {"binary",
         {},
         {'X', '\r', 'Y', '\r', 0, 0xFF, '\r'},
         {'X', '\r', 'Y', '\r', 0, IAC, IAC, '\r'}},
        {"binary_agreed",
         {IAC, DO, BIN, IAC, WILL, BIN},
         {'X', '\r', 'Y', '\r'},
         {'X', '\r', 'Y', '\r'}},
        {"server_sends_without_binary", {IAC, WONT, BIN}, {'X', '\r', 'Y'}, {'X', '\r', 'Y'}},
        {"refused",
         {IAC, DONT, BIN, IAC, WONT, BIN},
         {'X', '\r', 'Y', '\r', '\n', 'Z', '\r', '\r', '\n', '\r', 0, '\r', 0xFF, '\r'},
         {'X',  '\r', 0, 'Y', '\r', '\n', 'Z', '\r', 0,    '\r',
          '\n', '\r', 0, 0,   '\r', 0,    IAC, IAC,  '\r', 0}},
        {"dropped_after_agreeing", {IAC, DO, BIN, IAC, DONT, BIN}, {'\r', 'a'}, {'\r', 0, 'a'}},
    };
    for (const auto& k : cases) {
        com_port_client c;
        c.start();
        std::string d, r;
        std::vector<event> e;
        // Only the state this leaves in the client matters here; the replies to a refusal are not
        // compared.
        feed(c, {k.server}, d, e, r);
        std::string wire;
        // data() may return nothing for a CR it holds back; the CR then comes out in front of what
        // the next call returns.
        for (int b : k.card)
            wire += c.data(static_cast<uint8_t>(b));
        // Stands in for the time running out: a last CR still held goes as CR NUL, and under
        // BINARY there is nothing left to add.
        wire += c.cr_end();
        EXPECT_EQ(wire, str(k.wire)) << k.name;
        EXPECT_FALSE(c.cr_waiting()) << k.name;
        EXPECT_EQ(c.cr_end(), "") << k.name << ": a CR goes once";
    }
}

// got is already encoded when the table is built, so the loop has only to compare.
struct encode_case {
    const char* name;
    std::string got;
    bytes want;
};

// The encoders are called without a client, so they depend on no negotiated state; holding
// settings back until the server agrees is left to the caller.
TEST(telnet, encoders) {
    // Ends in two FFh side by side: each is doubled by itself, giving four IACs, and the zero byte
    // passes unchanged.
    const uint8_t data[] = {'a', 0xFF, 0x00, 0xFF, 0xFF};
    // The rate goes as four bytes, highest first: 115200 is 1C200h, so 0, 1, C2h, 0. An FFh inside
    // a value is doubled as in data, or the server would take it for the start of a command.
    // set_stopsize takes half bits, and its codes are not in order of length: 2 halves give 1, 3
    // give 3 and 4 give 2.
    const encode_case cases[] = {
        {"escape",
         com_port_client::escape(data, sizeof data),
         {'a', IAC, IAC, 0, IAC, IAC, IAC, IAC}},
        {"baud 9600",
         com_port_client::set_baudrate(9600),
         {IAC, SB, COM, 1, 0, 0, 0x25, 0x80, IAC, SE}},
        {"baud 115200",
         com_port_client::set_baudrate(115200),
         {IAC, SB, COM, 1, 0, 1, 0xC2, 0x00, IAC, SE}},
        {"baud with FF",
         com_port_client::set_baudrate(0xFF),
         {IAC, SB, COM, 1, 0, 0, 0, IAC, IAC, IAC, SE}},
        {"datasize 7", com_port_client::set_datasize(7), {IAC, SB, COM, 2, 7, IAC, SE}},
        {"parity N", com_port_client::set_parity('N'), {IAC, SB, COM, 3, 1, IAC, SE}},
        {"parity O", com_port_client::set_parity('O'), {IAC, SB, COM, 3, 2, IAC, SE}},
        {"parity E", com_port_client::set_parity('E'), {IAC, SB, COM, 3, 3, IAC, SE}},
        {"parity M", com_port_client::set_parity('M'), {IAC, SB, COM, 3, 4, IAC, SE}},
        {"parity S", com_port_client::set_parity('S'), {IAC, SB, COM, 3, 5, IAC, SE}},
        {"stop 1", com_port_client::set_stopsize(2), {IAC, SB, COM, 4, 1, IAC, SE}},
        {"stop 1.5", com_port_client::set_stopsize(3), {IAC, SB, COM, 4, 3, IAC, SE}},
        {"stop 2", com_port_client::set_stopsize(4), {IAC, SB, COM, 4, 2, IAC, SE}},
        {"dtr on", com_port_client::set_control(control_dtr_on), {IAC, SB, COM, 5, 8, IAC, SE}},
        {"rts off", com_port_client::set_control(control_rts_off), {IAC, SB, COM, 5, 12, IAC, SE}},
        {"modem mask",
         com_port_client::set_modemstate_mask(0xFF),
         {IAC, SB, COM, 11, IAC, IAC, IAC, SE}},
    };
    // Both sides are compared as byte strings, framing included, so a missing IAC SE fails as a
    // wrong value does.
    for (const auto& k : cases)
        EXPECT_EQ(k.got, str(k.want)) << k.name;
}

} // namespace
