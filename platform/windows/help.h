// linea.exe's --help and --version, and its Windows words for the run (help.cpp).
#pragma once

#include <string>
#include <vector>

namespace win {

// `linea --help` or `linea --version`: the text on standard output, and true.
bool conventions(int argc, char** argv);
const char* help_text();
// Standard output is no console: what it gets, and how to follow the session.
std::string redirected();
// Without LINEA_WIRING: the wiring of Windows' COM ports, as the setting writes it.
std::string ports_wiring(const std::string& wiring);
// After the program refused its arguments: a port's name where the address goes, and where
// the arguments are explained.
std::vector<std::string> refused_hints(const std::vector<std::string>& args);

} // namespace win
