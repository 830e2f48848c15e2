// linea.exe's --help and --version, and its hints on refused arguments (help.cpp).
#pragma once

#include <string>
#include <vector>

namespace win {

// `linea --help` or `linea --version`: the text on standard output, and true.
bool conventions(int argc, char** argv);
const char* help_text();
// After the program refused its arguments: a port's name where the address goes, and where
// the arguments are explained.
std::vector<std::string> refused_hints(const std::vector<std::string>& args);

} // namespace win
