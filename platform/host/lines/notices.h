// Every sentence the lines say on standard error (through host::report, or as the text a run
// ends with), and every refusal of a line's text: one wording for all kinds, each sentence
// naming its card as "the card at 3F8h" and its line as the wiring gave it. The lines decide
// when to speak; what they say is here, and so is what the host says of the whole run (when
// the program first reaches the hardware, and when the virtual PC stops it).
#pragma once

#include <string>
#include <vector>

#include "platform/host/lines/host_line.h"
#include "platform/host/lines/wiring.h"

namespace host {
namespace notice {

// "the card at 3F8h"
std::string card(const line_request& r);

// Standard output is no terminal (Linux) or no console (Windows): it gets the screen's bytes
// in DOS's 512-byte blocks, and LINEA_LOG is how to follow the session.
std::string redirected();
std::string console_redirected();
// Without LINEA_WIRING: the wiring read from the kernel (Linux) or from Windows' COM ports,
// as the setting writes it.
std::string kernel_wiring(const std::vector<card_wiring>& cards);
std::string ports_wiring(const std::vector<card_wiring>& cards);
// The virtual PC could not go on with the program (vpc::run's reason).
std::string machine_stopped(const std::string& why);

// A line that cannot be opened when the program first touches its card: the run ends.
std::string cannot_open(const line_request& r, const std::string& why);
// Why a line's first connect did not finish: the key typed meanwhile ("END").
std::string given_up(const std::string& key);
// A line that failed mid-run and stays quiet.
std::string failed(const line_request& r, const std::string& why);
// A far end that takes nothing more: a full outbox waits for it, and what the card sends is
// lost.
std::string takes_nothing(const line_request& r);
// A line that went away, what happens next ("linea waits for it to come back"), and back.
std::string gone(const line_request& r, const std::string& why, const std::string& next);
std::string back(const line_request& r, const std::string& settings);
std::string unreached(const line_request& r, const std::string& why);
// "9600 8N1, DTR on, RTS off" (and ", break on" while one is held).
std::string settings(const vpc::line_format& f, bool dtr, bool rts, bool brk);

// A device that cannot be opened: the system's reason, with what usually mends it.
std::string device_reason(int err);
// A server of tcp: or rfc2217: that cannot be reached when the line opens, and a port that
// tcp-listen: cannot take: the system's reason (why), with what usually mends it.
std::string connect_reason(int err, const std::string& why, const std::string& host,
                           const std::string& port);
// holder: the program that listens on the port ("socat (pid 4242)"), "" when not known.
std::string listen_reason(int err, const std::string& why, const std::string& port,
                          const std::string& holder);
// A file that opens but is no tty (a plain file, /dev/null, /dev/random).
std::string not_serial_device();
// The pty multiplexer (/dev/ptmx): each open makes a new pty that no other program can name.
std::string pty_multiplexer();
// pty: where it is, and why a link's place is refused.
std::string on_pty(const line_request& r, const std::string& pts, const std::string& link);
std::string link_not_ours(const std::string& link);
std::string link_elsewhere(const std::string& link, const std::string& to);

// The servers of tcp: and rfc2217: lines that speak another tongue than the kind.
std::string telnet_on_tcp(const line_request& r, const std::string& host, const std::string& port);
std::string silent_in_telnet(const line_request& r, int seconds, const std::string& host,
                             const std::string& port);
std::string com_port_refused(const line_request& r);
// An rfc2217: server that holds the line back past as much as an outbox holds.
std::string held_back(const line_request& r);

// tcp-listen: where it waits, and its peers coming and going.
std::string waits_for_peer(const line_request& r, const std::string& where);
std::string stops_listening(const line_request& r, const std::string& why);
// A caller the system gave no socket for now (no descriptor or memory free): it waits.
std::string cannot_take_caller(const line_request& r, const std::string& why);
std::string turned_away(const line_request& r, const std::string& peer);
std::string has_peer(const line_request& r, const std::string& peer);
std::string lost_peer(const line_request& r, const std::string& peer, const std::string& why);

// nothing: where its line would be named; `example` is one card as the setting writes it,
// never the kernel's console.
std::string wired_to_nothing(const line_request& r, const std::string& example);

// The refusals of a line's text, and the message that says one with its card (`setting`:
// the card was named by LINEA_WIRING).
std::string refused(const line_request& r, bool setting, const std::string& error);
std::string unknown_line(const line_request& r, const std::string& forms);
std::string not_host_port(const line_request& r, const char* kind);
std::string not_listen_port(const line_request& r);
std::string no_link_path(const line_request& r);

} // namespace notice
} // namespace host
