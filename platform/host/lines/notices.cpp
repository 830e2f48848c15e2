/*
 * Builds the wording of the notices and refusals as plain strings; nothing here prints or keeps
 * state, and callers choose the moment and supply what varies. Most sentences grow from a few
 * shared openings: card() names the card, and line_of(), server_of() and listener() add the line
 * to it. The functions that take an error number return a bare reason, with a hint for the errors
 * they know, which a caller can put into a fuller sentence as its `why`. The refusals of a line's
 * text name no card, because refused() puts it in front of them.
 */
#include "platform/host/lines/notices.h"

#include <cerrno>
#include <cstring>

namespace host {
namespace notice {

std::string card(const line_request& r) {
    return "the card at " + r.card;
}

// "standard output is not a terminal, ..." with the host's word for its screen and the
// command that follows a growing file.
static std::string redirected_from(const char* screen, const char* follow) {
    // The first piece is made a std::string so that each + after it joins text; two bare literals
    // or char pointers cannot be added.
    return std::string("standard output is not a ") + screen +
           ", so the screen's bytes go out in 512-byte blocks, as DOS writes a file; "
           "LINEA_LOG=FILE logs the session as it is shown (" +
           follow + " FILE follows it)";
}

std::string redirected() {
    return redirected_from("terminal", "tail -f");
}

std::string console_redirected() {
    // The command is followed by " FILE" in the sentence, so it must be one that takes the file
    // name last.
    return redirected_from("console", "Get-Content -Wait");
}

// "LINEA_WIRING is not set, ..." with what the host found the cards on.
static std::string wired_as(const char* ports, const std::vector<card_wiring>& cards) {
    std::string wiring;
    // One space goes between cards and none before the first. A card without a line is written out
    // as "nothing", so the setting shown still has an entry for it; with no cards the text ends in
    // LINEA_WIRING=''.
    for (const auto& c : cards)
        wiring += (wiring.empty() ? "" : " ") +
                  setting_card(c.addr, c.irq, c.line.empty() ? "nothing" : c.line);
    // The single quotes keep the spaces between cards inside one value when the setting is pasted
    // into a shell.
    return std::string("LINEA_WIRING is not set, so the cards are wired as ") + ports +
           " are: LINEA_WIRING='" + wiring + "'";
}

std::string kernel_wiring(const std::vector<card_wiring>& cards) {
    return wired_as("the kernel's serial ports", cards);
}

std::string ports_wiring(const std::vector<card_wiring>& cards) {
    return wired_as("Windows' COM ports", cards);
}

std::string machine_stopped(const std::string& why) {
    return "the virtual PC stopped: " + why;
}

// "the line /dev/ttyUSB0 of the card at 3F8h"
static std::string line_of(const line_request& r) {
    return "the line " + r.text + " of " + card(r);
}

// "the card at 3F8h: the server of rfc2217:host:port"
static std::string server_of(const line_request& r) {
    return card(r) + ": the server of " + r.text;
}

// "the card at 3F8h, tcp-listen:7000,"
static std::string listener(const line_request& r) {
    // The closing comma belongs to the opening, so what follows starts with a space and a verb:
    // "the card at 3F8h, tcp-listen:7000, has a peer: ...".
    return card(r) + ", " + r.text + ",";
}

std::string cannot_open(const line_request& r, const std::string& why) {
    return card(r) + " cannot open its line " + r.text + ": " + why;
}

// Only a reason, without card or line, so that it reads on after the colon of cannot_open(): "...:
// END typed before it connected".
std::string given_up(const std::string& key) {
    return key + " typed before it connected";
}

std::string failed(const line_request& r, const std::string& why) {
    return line_of(r) + " failed (" + why + "); it stays quiet until the end";
}

// "64": what an outbox holds, in KB.
static std::string outbox_kb() {
    // Worked out from the outbox's own limit, so the notices follow when that changes; the
    // division drops a part of a KB.
    return std::to_string(outbox::most / 1024);
}

std::string takes_nothing(const line_request& r) {
    return line_of(r) + " takes nothing more: " + outbox_kb() +
           " KB wait for it, and what the card sends now is lost until it reads again";
}

// `next` stands between a semicolon and ", and what the card sends", so it must be a clause
// without a full stop.
std::string gone(const line_request& r, const std::string& why, const std::string& next) {
    return line_of(r) + " went away (" + why + "); " + next +
           ", and what the card sends meanwhile is lost";
}

std::string back(const line_request& r, const std::string& settings) {
    // Empty settings leave the brackets out altogether.
    return line_of(r) + " is back" + (settings.empty() ? "" : " (" + settings + ")");
}

std::string unreached(const line_request& r, const std::string& why) {
    // The 10 seconds are written into the text, while the wait itself is backoff::longest in
    // reconnect.h: change both together.
    return line_of(r) + " cannot be reached yet (" + why +
           "); linea tries again, every 10 seconds at most";
}

std::string settings(const vpc::line_format& f, bool dtr, bool rts, bool brk) {
    // The brackets round each choice are needed, since ?: binds more loosely than +. Break is
    // named only while it is on.
    return f.text() + ", DTR " + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off") +
           (brk ? ", break on" : "");
}

std::string device_reason(int err) {
    // Copied at once, because strerror may reuse its buffer on a later call.
    std::string s = std::strerror(err);
    switch (err) {
    case EACCES:
    case EPERM:
        // $USER goes out as it stands; the shell fills it in when the command is run.
        return s + "; the dialout group may use serial devices: sudo usermod -aG dialout " +
               "$USER, then log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        // These three share a hint because an unplugged adapter can show either as a missing path
        // or as a path with no device behind it.
        return s + "; is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM* " +
               "/dev/serial/by-id)";
    case EBUSY:
        return s + "; another program has it open";
    default:
        return s;
    }
}

std::string connect_reason(int err, const std::string& why, const std::string& host,
                           const std::string& port) {
    // The hint fits only a refusal, where something answered but took no connection on that port;
    // a timeout, for one, keeps the system's reason alone.
    if (err != ECONNREFUSED) return why;
    return why + "; is a server listening on port " + port + " of " + host +
           "? (ss -ltn, run there, lists the ports that listen); start it first: linea " +
           "waits for a server that went away, not for one it never reached";
}

std::string listen_reason(int err, const std::string& why, const std::string& port,
                          const std::string& holder) {
    if (err != EADDRINUSE) return why;
    // With the holder known, the sentence names it and needs no ss command to find it.
    if (!holder.empty())
        return why + ": " + holder + " listens on port " + port + "; end it, or name another port";
    return why + "; another program listens on port " + port +
           " (ss -ltnp shows which; sudo ss -ltnp, another user's); end it, or name another port";
}

std::string not_serial_device() {
    return "it is not a serial device";
}

std::string pty_multiplexer() {
    return "it is the pty multiplexer, whose every open makes a new pty that no other program "
           "can name; the line pty makes one and says its path (pty:PATH also links it)";
}

std::string on_pty(const line_request& r, const std::string& pts, const std::string& link) {
    return card(r) + " is on the pty " + pts + (link.empty() ? "" : ", linked as " + link);
}

std::string link_not_ours(const std::string& link) {
    return link + " exists and is not a symbolic link; linea makes the link itself and " +
           "replaces no file: name a path that does not exist";
}

std::string link_elsewhere(const std::string& link, const std::string& to) {
    return link + " is a link to " + to + ", which linea did not leave behind; remove it " +
           "or name another path";
}

std::string telnet_on_tcp(const line_request& r, const std::string& host, const std::string& port) {
    return server_of(r) +
           " opens with Telnet negotiation, which the program gets as data; if it is " +
           "a serial server speaking Telnet (RFC 2217), rfc2217:" + host + ":" + port +
           " is the line for it";
}

std::string silent_in_telnet(const line_request& r, int seconds, const std::string& host,
                             const std::string& port) {
    // The caller in rfc2217.cpp passes its Telnet wait divided by one second, so a wait of 2 s
    // reads "in 2 s".
    return server_of(r) + " has answered no Telnet negotiation in " + std::to_string(seconds) +
           " s; if it is a raw TCP port, what linea sent to negotiate reached the far " +
           "device as data, and tcp:" + host + ":" + port + " is the line for it";
}

std::string com_port_refused(const line_request& r) {
    return server_of(r) + " refuses the COM port option; bytes pass, but not the rate, the " +
           "format, or the modem lines";
}

std::string held_back(const line_request& r) {
    // The outbox's size is right here too, because rfc2217.cpp sets its limit for held characters
    // to outbox::most.
    return server_of(r) + " holds the line back; " + outbox_kb() +
           " KB wait for it, and what the card sends now is lost until it resumes";
}

std::string waits_for_peer(const line_request& r, const std::string& where) {
    return card(r) + " waits for a peer on " + where;
}

std::string stops_listening(const line_request& r, const std::string& why) {
    return listener(r) + " stops listening (" + why + ")";
}

std::string cannot_take_caller(const line_request& r, const std::string& why) {
    return listener(r) + " cannot take a caller now (" + why +
           "); it keeps listening and takes the caller once it can";
}

std::string turned_away(const line_request& r, const std::string& peer) {
    return listener(r) + " turned away " + peer + ": it has a peer already";
}

std::string has_peer(const line_request& r, const std::string& peer) {
    return listener(r) + " has a peer: " + peer;
}

std::string lost_peer(const line_request& r, const std::string& peer, const std::string& why) {
    return listener(r) + " lost its peer " + peer + ", which went away (" + why +
           "); the line is quiet until another connects";
}

std::string wired_to_nothing(const line_request& r, const std::string& example) {
    std::string text = card(r) + " is wired to nothing";
    // An empty r.console means the card simply has no line; otherwise it holds the console's name,
    // and the text says why that was left alone. make_nothing() picks the example by the same
    // test, loopback or /dev/ttyUSB0, so "for a USB adapter" below matches it.
    if (r.console.empty())
        return text + "; LINEA_WIRING names its line, e.g. LINEA_WIRING='" + example + "'";
    return text + ", not to " + r.console +
           ": that is the kernel's console, which linea leaves alone; LINEA_WIRING names " +
           "another line, e.g. LINEA_WIRING='" + example + "' for a USB adapter";
}

std::string refused(const line_request& r, bool setting, const std::string& error) {
    // With `setting` true a refusal reads "LINEA_WIRING: the card at 3F8h: 'x' is no line linea
    // knows (...)"; otherwise it starts at the card.
    return (setting ? "LINEA_WIRING: " : "") + card(r) + ": " + error;
}

std::string unknown_line(const line_request& r, const std::string& forms) {
    return "'" + r.text + "' is no line linea knows (" + forms + ")";
}

std::string not_host_port(const line_request& r, const char* kind) {
    return "'" + r.text + "' is not " + kind + "HOST:PORT (e.g. " + kind +
           "127.0.0.1:7000, a port 1-65535; an IPv6 address in brackets)";
}

std::string not_listen_port(const line_request& r) {
    return "'" + r.text + "' is not tcp-listen:PORT or tcp-listen:HOST:PORT (e.g. " +
           "tcp-listen:7000, a port 1-65535)";
}

std::string no_link_path(const line_request& r) {
    return "'" + r.text + "' names no path for the link (e.g. pty:/tmp/linea-com1)";
}

} // namespace notice
} // namespace host
