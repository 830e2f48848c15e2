#include "platform/host/lines/telnet_com_port.h"

namespace host {
namespace telnet {

static bool we_perform(uint8_t opt) {
    return opt == opt_binary || opt == opt_sga || opt == opt_com_port;
}

// Some servers also offer WILL COM-PORT-OPTION (their side of it); taking it costs nothing.
static bool server_may_perform(uint8_t opt) {
    return opt == opt_binary || opt == opt_sga || opt == opt_com_port;
}

static std::string negotiation(uint8_t verb, uint8_t opt) {
    return std::string{static_cast<char>(iac), static_cast<char>(verb), static_cast<char>(opt)};
}

std::string com_port_client::start() {
    std::string s;
    for (uint8_t opt : {opt_com_port, opt_binary, opt_sga}) {
        us_[opt] = asked;
        s += negotiation(cmd_will, opt);
    }
    for (uint8_t opt : {opt_binary, opt_sga}) {
        him_[opt] = asked;
        s += negotiation(cmd_do, opt);
    }
    return s;
}

void com_port_client::receive(const uint8_t* bytes, size_t n, std::string& data,
                              std::vector<event>& events, std::string& replies) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        switch (parse_) {
        case in_data:
            if (c == iac) {
                parse_ = in_iac;
            } else {
                // Without BINARY a CR comes as CR NUL (or CR LF): the NUL is not data.
                if (!(cr_in_ && c == 0)) data += static_cast<char>(c);
                cr_in_ = c == '\r' && !binary_in();
            }
            break;
        case in_iac:
            if (c == iac) {
                data += static_cast<char>(iac);
                cr_in_ = false;
                parse_ = in_data;
            } else {
                command_byte(c, events, replies);
            }
            break;
        case in_option:
            option(verb_, c, events, replies);
            parse_ = in_data;
            break;
        case in_sb_option:
            sb_option_ = c;
            sb_.clear();
            // An IAC in the option's place is the IAC of what follows (SE, another command,
            // or a doubled FFh, the option EXOPL): as after an IAC inside the
            // sub-negotiation, so IAC SB IAC SE is an empty one and the data after it stays.
            parse_ = c == iac ? in_sb_iac : in_sb;
            break;
        case in_sb:
            if (c == iac)
                parse_ = in_sb_iac;
            else if (sb_.size() < sb_limit)
                sb_ += static_cast<char>(c);
            break;
        case in_sb_iac:
            if (c == iac) {
                if (sb_.size() < sb_limit) sb_ += static_cast<char>(iac);
                parse_ = in_sb;
            } else if (c == cmd_se) {
                sub_negotiation(events, replies);
                parse_ = in_data;
            } else {
                // A command inside a sub-negotiation ends it unfinished: the sub-negotiation
                // is dropped and the command taken as it stands.
                command_byte(c, events, replies);
            }
            break;
        }
    }
}

// The byte after an IAC (not a second IAC).
void com_port_client::command_byte(uint8_t c, std::vector<event>&, std::string&) {
    if (c == cmd_will || c == cmd_wont || c == cmd_do || c == cmd_dont) {
        verb_ = c;
        parse_ = in_option;
    } else if (c == cmd_sb) {
        parse_ = in_sb_option;
    } else {
        parse_ = in_data; // NOP, data mark, go ahead, a stray SE...: nothing to do
    }
}

void com_port_client::option(uint8_t verb, uint8_t opt, std::vector<event>& events,
                             std::string& replies) {
    switch (verb) {
    case cmd_do: // the server wants us to perform opt
        if (!we_perform(opt)) {
            replies += negotiation(cmd_wont, opt);
        } else if (us_[opt] != on) {
            if (us_[opt] == off) replies += negotiation(cmd_will, opt); // else it answers ours
            us_[opt] = on;
            if (opt == opt_com_port) events.push_back({event::com_port_on, 0, {}});
        }
        break;
    case cmd_dont:
        if (us_[opt] != off) {
            if (us_[opt] == on) replies += negotiation(cmd_wont, opt); // else a refusal
            us_[opt] = off;
            if (opt == opt_com_port) events.push_back({event::com_port_off, 0, {}});
        }
        break;
    case cmd_will: // the server offers to perform opt
        if (!server_may_perform(opt)) {
            replies += negotiation(cmd_dont, opt);
        } else if (him_[opt] != on) {
            if (him_[opt] == off) replies += negotiation(cmd_do, opt);
            him_[opt] = on;
        }
        break;
    case cmd_wont:
        if (him_[opt] != off) {
            if (him_[opt] == on) replies += negotiation(cmd_dont, opt);
            him_[opt] = off;
        }
        break;
    }
}

void com_port_client::sub_negotiation(std::vector<event>& events, std::string& replies) {
    if (sb_option_ != opt_com_port || sb_.empty()) return;
    uint8_t cmd = static_cast<uint8_t>(sb_[0]);
    std::string value = sb_.substr(1);
    switch (cmd) {
    case cp_server + cp_signature:
        // An empty signature asks for ours.
        if (value.empty())
            replies += command(cp_signature, "linea");
        else
            events.push_back({event::answer, cmd, value});
        break;
    case cp_server + cp_notify_modemstate:
        if (!value.empty()) events.push_back({event::modem_state, cmd, value.substr(0, 1)});
        break;
    case cp_server + cp_notify_linestate:
        if (!value.empty()) events.push_back({event::line_state, cmd, value.substr(0, 1)});
        break;
    case cp_server + cp_flowcontrol_suspend:
        events.push_back({event::suspend, cmd, {}});
        break;
    case cp_server + cp_flowcontrol_resume:
        events.push_back({event::resume, cmd, {}});
        break;
    default:
        // The server's other commands answer ours; the client's own codes are not for us.
        if (cmd > cp_server && cmd <= cp_server + cp_purge_data)
            events.push_back({event::answer, cmd, value});
        break;
    }
}

std::string com_port_client::escape(const uint8_t* bytes, size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        s += static_cast<char>(bytes[i]);
        if (bytes[i] == iac) s += static_cast<char>(iac);
    }
    return s;
}

std::string com_port_client::data(uint8_t byte) {
    static const char cr_nul[] = {'\r', '\0'};
    std::string s;
    if (cr_out_) {
        cr_out_ = false;
        if (byte == '\n') return "\r\n";
        s.assign(cr_nul, 2);
    }
    if (byte == '\r' && !binary_out()) {
        cr_out_ = true;
        return s;
    }
    return s + escape(&byte, 1);
}

std::string com_port_client::cr_end() {
    if (!cr_out_) return "";
    cr_out_ = false;
    return std::string("\r\0", 2);
}

std::string com_port_client::command(uint8_t cmd, const std::string& value) {
    std::string s{static_cast<char>(iac), static_cast<char>(cmd_sb),
                  static_cast<char>(opt_com_port), static_cast<char>(cmd)};
    s += escape(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    s += static_cast<char>(iac);
    s += static_cast<char>(cmd_se);
    return s;
}

std::string com_port_client::set_baudrate(uint32_t baud) {
    std::string v{static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                  static_cast<char>(baud >> 8), static_cast<char>(baud)}; // network order
    return command(cp_set_baudrate, v);
}

std::string com_port_client::set_datasize(uint8_t bits) {
    return command(cp_set_datasize, std::string(1, static_cast<char>(bits)));
}

std::string com_port_client::set_parity(char parity) {
    uint8_t v = 1; // NONE
    switch (parity) {
    case 'O':
        v = 2;
        break;
    case 'E':
        v = 3;
        break;
    case 'M':
        v = 4;
        break;
    case 'S':
        v = 5;
        break;
    }
    return command(cp_set_parity, std::string(1, static_cast<char>(v)));
}

std::string com_port_client::set_stopsize(uint8_t halves) {
    uint8_t v = halves == 4 ? 2 : halves == 3 ? 3 : 1; // RFC 2217: 1, 2, and 3 for 1.5
    return command(cp_set_stopsize, std::string(1, static_cast<char>(v)));
}

std::string com_port_client::set_control(uint8_t value) {
    return command(cp_set_control, std::string(1, static_cast<char>(value)));
}

std::string com_port_client::set_modemstate_mask(uint8_t mask) {
    return command(cp_set_modemstate_mask, std::string(1, static_cast<char>(mask)));
}

} // namespace telnet
} // namespace host
