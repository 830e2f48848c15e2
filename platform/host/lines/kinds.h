// The kinds of line the wiring setting can name, by the prefix of the line's text.
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"

namespace host {

using line_maker = std::unique_ptr<vpc::serial_line> (*)(const line_request& r, std::string& error);

struct line_kind {
    const char* prefix; // what the line's text starts with
    bool whole;         // the prefix is the whole text ("pty"), nothing may follow it
    line_maker make;
    const char* example; // for the message that lists the forms
};

// The table; the first kind whose prefix matches makes the line.
extern const line_kind line_kinds[];
extern const size_t line_kind_count;

// The line for a card, or null with a message in `error` for a text no kind takes or one
// its kind refuses. r.rest is filled in here.
std::unique_ptr<vpc::serial_line> make_line(line_request r, std::string& error);
// "loopback, pty, /dev/ttyUSB0, ..." for messages.
std::string line_forms();

// The makers, one per file of the lines/ folders (platform/host, platform/linux).
std::unique_ptr<vpc::serial_line> make_loopback(const line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_device(const line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_pty(const line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_pty_link(const line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_nothing(const line_request& r, std::string& error);
// rfc2217.cpp, tcp.cpp, tcp_listen.cpp
std::unique_ptr<vpc::serial_line> make_rfc2217(const line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_tcp(const line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_tcp_listen(const line_request& r, std::string& error);

} // namespace host
