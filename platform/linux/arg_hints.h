// What linea says on standard error about the usual first mistakes on its command line, one
// line each. The program's own answer (its Italian messages on standard output) and its exit
// status stay as they are on DOS.
#pragma once

#include <string>
#include <vector>

namespace host {

// After the program refused its arguments (args as given, args[0] the program): when the
// address is a port's name (/dev/..., COM1-COM4, tty...), that the first argument is the
// card's I/O address and the wiring that puts that port on its usual card; then where the
// arguments are explained in English.
std::vector<std::string> refused_hints(const std::vector<std::string>& args);

// A Baud the program has no rate for runs at 9600: what it was and the rates ("" for a
// rate the program has).
std::string baud_hint(const std::string& typed);

} // namespace host
