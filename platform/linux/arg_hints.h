// What linea says on standard error about the usual first mistakes on its command line, one
// line each. The program's own answer (its Italian messages on standard output) and its exit
// status stay as they are on DOS.
#pragma once

#include <string>
#include <vector>

namespace host {

// After the program refused its arguments (args as given, args[0] the program): when the
// address is a port's name (/dev/..., COM1-COM4, tty...), that the first argument is the
// card's I/O address and the wiring that puts that port on its usual card (another line
// where that port is one of the kernel's consoles, named as kernel_consoles gives them);
// then where the arguments are explained in English.
std::vector<std::string> refused_hints(const std::vector<std::string>& args,
                                       const std::vector<std::string>& consoles);

// After the program said "Non esiste il file": why the host could not give it the script
// at `path`.
std::string script_hint(const std::string& path);

// A Baud the program has no rate for runs at 9600: what it was and the rates ("" for a
// rate the program has).
std::string baud_hint(const std::string& typed);

} // namespace host
