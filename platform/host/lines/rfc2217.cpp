// rfc2217:HOST:PORT: a network serial server over Telnet with the COM Port Control option
// (RFC 2217, telnet_com_port.h), which also takes the UART's rate and format, DTR, RTS and
// break, and gives back CTS, DSR, RI and DCD.
#include <algorithm>
#include <cstring>

#include "platform/host/lines/kinds.h"
#include "platform/host/lines/notices.h"
#include "platform/host/lines/tcp.h"
#include "platform/host/lines/telnet_com_port.h"
#include "platform/host/services.h"

namespace host {

namespace {

// What the server may have us hold back (FLOWCONTROL-SUSPEND) before further bytes are lost:
// as much as an outbox holds for a far end that does not listen.
constexpr size_t hold_limit = outbox::most;
// How long data waits for the server's answer to COM-PORT-OPTION on a new connection, so
// that the port's settings reach it before the first data byte.
constexpr vtime negotiation_wait = vpc::sec(1);

// rfc2217:HOST:PORT. Settings go to the server once it has agreed to COM-PORT-OPTION, and
// after that each time they change; none waits for the server's answer. The line format is
// sent with the next character or before the host sleeps, so that the several register
// writes of one change of rate or format (DLAB, DLL, DLM, LCR) go out as their end result.
class com_port_protocol : public tcp_protocol {
  public:
    explicit com_port_protocol(tcp_line& line) : line_(line) {}
    // A CR that waits for the byte after it goes now (the connection closes after this).
    ~com_port_protocol() override {
        if (line_.up() && client_.cr_waiting()) line_.to_server(client_.cr_end());
    }

    void transmitted(const vpc::wire_char& c) override {
        if (c.in_break || !line_.up()) return;
        send_format();
        if (!suspended_ && negotiating_ == vpc::never) {
            // The byte after a CR, sent back to back, ends a frame later; a CR that nothing
            // follows by then goes alone (as CR NUL without BINARY).
            send_data(c.byte, c.end + 2 * c.format.frame_time(), false);
            return;
        }
        if (held_.size() < hold_limit) {
            held_ += static_cast<char>(c.byte);
        } else if (!hold_lost_) {
            hold_lost_ = true;
            report(notice::held_back(line_.request()));
        }
    }
    void format_changed(const vpc::line_format& f) override { format_ = f; }
    void outputs_changed(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        send_control();
    }
    void break_changed(bool on) override {
        send_format();
        break_ = on;
        send_control();
    }
    void before_wait() override { send_format(); }

    // Each connection starts the negotiation anew: the server may be another one, or the
    // same one started again, with its port at its own defaults. Data waits for its answer
    // to COM-PORT-OPTION (a second at most), so that the settings go first.
    void connected(vtime t) override {
        client_ = telnet::com_port_client();
        cr_due_ = vpc::never;
        sent_ = {};
        suspended_ = hold_lost_ = false;
        held_.clear();
        negotiating_ = t + negotiation_wait;
        if (!silence_said_) answer_due_ = t + telnet_wait;
        line_.to_server(client_.start());
    }
    vtime timer() const override { return std::min({negotiating_, answer_due_, cr_due_}); }
    void timer_due(vtime t) override {
        if (t >= negotiating_) negotiated();
        if (t >= answer_due_) silent(t);
        if (t >= cr_due_) {
            cr_due_ = vpc::never;
            // While the server holds the line back the CR waits with what is held.
            if (!suspended_ && line_.up() && client_.cr_waiting())
                line_.to_server(client_.cr_end());
        }
    }
    // A server that has said nothing in Telnet by then is probably a raw port, which has put
    // our negotiation into the far device as data: said once, with the line that fits.
    void silent(vtime) {
        answer_due_ = vpc::never;
        if (!line_.up()) return;
        silence_said_ = true;
        report(notice::silent_in_telnet(line_.request(),
                                        static_cast<int>(telnet_wait / vpc::sec(1)), line_.host(),
                                        line_.port()));
    }
    std::string settings() const override {
        return notice::settings(format_, dtr_, rts_, break_) + ", sent to the server again";
    }
    std::string no_op() const override { return {char(telnet::iac), char(telnet::cmd_nop)}; }

    void received(const uint8_t* bytes, size_t n, vtime t) override {
        // Any Telnet command (IAC) is an answer: a Telnet server, whatever it agrees to.
        if (std::memchr(bytes, telnet::iac, n)) answer_due_ = vpc::never;
        std::string data, replies;
        events_.clear();
        client_.receive(bytes, n, data, events_, replies);
        if (!replies.empty()) line_.to_server(replies);
        for (const telnet::event& e : events_) {
            uint8_t v = e.value.empty() ? 0 : static_cast<uint8_t>(e.value[0]);
            switch (e.kind) {
            case telnet::event::com_port_on:
                sent_ = {}; // everything goes, whatever went before
                line_.to_server(telnet::com_port_client::set_control(telnet::control_no_flow));
                line_.to_server(telnet::com_port_client::set_modemstate_mask(0xFF));
                send_format();
                send_control();
                negotiated();
                break;
            case telnet::event::com_port_off:
                negotiated();
                inputs_ = {};
                line_.set_inputs(inputs_);
                if (!refused_) report(notice::com_port_refused(line_.request()));
                refused_ = true;
                break;
            case telnet::event::modem_state:
                inputs_.cts = v & telnet::modem_cts;
                inputs_.dsr = v & telnet::modem_dsr;
                inputs_.ri = v & telnet::modem_ri;
                inputs_.dcd = v & telnet::modem_dcd;
                line_.set_inputs(inputs_);
                break;
            case telnet::event::suspend:
                suspended_ = true;
                break;
            case telnet::event::resume:
                suspended_ = false;
                hold_lost_ = false;
                if (negotiating_ == vpc::never) release_held();
                break;
            default:
                break; // answers to our settings, line state: nothing waits for them
            }
        }
        if (!data.empty())
            line_.to_card(reinterpret_cast<const uint8_t*>(data.data()), data.size(), t);
    }

  private:
    void negotiated() {
        negotiating_ = vpc::never;
        if (!suspended_) release_held();
    }
    // Each character a unit of its own: an outbox that fills drops characters whole, never
    // half an escaped FFh or a CR without its NUL. `now`: at once, else with the host's
    // next turn; a CR left waiting waits until `cr_due`.
    void send_data(uint8_t byte, vtime cr_due, bool now) {
        std::string unit = client_.data(byte);
        if (!unit.empty()) now ? line_.to_server(unit) : line_.to_server_later(unit);
        cr_due_ = client_.cr_waiting() ? cr_due : vpc::never;
    }
    void release_held() {
        vtime t = line_.request().loop ? line_.request().loop->now() : 0;
        vtime cr_due = t + 2 * format_.frame_time();
        for (char b : held_)
            send_data(static_cast<uint8_t>(b), cr_due, true);
        held_.clear();
        if (client_.cr_waiting()) cr_due_ = cr_due;
    }

    struct sent_settings {
        bool known = false; // what went to the server last, once anything did
        vpc::line_format format;
        bool control_known = false;
        bool dtr = false, rts = false, brk = false;
    };

    void send_format() {
        if (!line_.up() || !client_.com_port()) return;
        std::string s;
        using c = telnet::com_port_client;
        const vpc::line_format& was = sent_.format;
        if (!sent_.known || was.rate() != format_.rate()) s += c::set_baudrate(format_.rate());
        if (!sent_.known || was.data_bits != format_.data_bits)
            s += c::set_datasize(format_.data_bits);
        if (!sent_.known || was.parity != format_.parity) s += c::set_parity(format_.parity);
        if (!sent_.known || was.stop_halves != format_.stop_halves)
            s += c::set_stopsize(format_.stop_halves);
        sent_.known = true;
        sent_.format = format_;
        if (s.empty()) return;
        cr_first();
        line_.to_server(s);
    }

    // A CR that waits for the byte after it goes ahead of a setting (CR NUL without BINARY):
    // a setting follows the data sent before it in the stream, so that a server that applies
    // it as it reads it has the whole text first.
    void cr_first() {
        if (!client_.cr_waiting()) return;
        line_.to_server(client_.cr_end());
        cr_due_ = vpc::never;
    }

    void send_control() {
        if (!line_.up() || !client_.com_port()) return;
        cr_first();
        std::string s;
        using c = telnet::com_port_client;
        bool all = !sent_.control_known;
        if (all || sent_.dtr != dtr_)
            s += c::set_control(dtr_ ? telnet::control_dtr_on : telnet::control_dtr_off);
        if (all || sent_.rts != rts_)
            s += c::set_control(rts_ ? telnet::control_rts_on : telnet::control_rts_off);
        if ((all && break_) || (!all && sent_.brk != break_))
            s += c::set_control(break_ ? telnet::control_break_on : telnet::control_break_off);
        sent_.control_known = true;
        sent_.dtr = dtr_;
        sent_.rts = rts_;
        sent_.brk = break_;
        if (!s.empty()) line_.to_server(s);
    }

    tcp_line& line_;
    vpc::modem_inputs inputs_;
    telnet::com_port_client client_;
    std::vector<telnet::event> events_;
    vpc::line_format format_;
    bool dtr_ = false, rts_ = false, break_ = false;
    sent_settings sent_;
    bool suspended_ = false, refused_ = false, hold_lost_ = false;
    std::string held_;               // the card's characters while the server holds the line back
    vtime negotiating_ = vpc::never; // data waits until then for the server's answer
    vtime cr_due_ = vpc::never;      // a CR waiting for the byte after it goes alone then
    static constexpr vtime telnet_wait = vpc::sec(2);
    vtime answer_due_ = vpc::never;
    bool silence_said_ = false;
};

} // namespace

std::unique_ptr<vpc::serial_line> make_rfc2217(const line_request& r, std::string& error) {
    std::string host, port;
    if (!host_and_port(r, "rfc2217:", host, port, error)) return nullptr;
    return std::make_unique<tcp_line>(r, host, port, [](tcp_line& line) {
        return std::unique_ptr<tcp_protocol>(std::make_unique<com_port_protocol>(line));
    });
}

} // namespace host
