// The lines only the Windows host has, beside those every host shares.
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"

namespace win {

// COMn and \\.\COMn (com_line.cpp).
std::unique_ptr<vpc::serial_line> make_com(const host::line_request& r, std::string& error);
// nothing: said once when the program opens its card, with how to wire it.
std::unique_ptr<vpc::serial_line> make_nothing(const host::line_request& r, std::string& error);

} // namespace win
