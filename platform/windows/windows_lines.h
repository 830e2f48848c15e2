// The lines only the Windows host has, beside those every host shares.
#pragma once

#include <memory>
#include <string>

#include "platform/host/lines/host_line.h"
#include "platform/windows/comm.h"

namespace win {

// COMn and \\.\COMn (com_line.cpp), through the system's comm calls or those given.
std::unique_ptr<vpc::serial_line> make_com(const host::line_request& r, std::string& error);
std::unique_ptr<vpc::serial_line> make_com_on(comm_api& api, const host::line_request& r,
                                              std::string& error);
// nothing: said once when the program opens its card, with how to wire it.
std::unique_ptr<vpc::serial_line> make_nothing(const host::line_request& r, std::string& error);

} // namespace win
