// linea --help and linea --version, in English, as every host says them: the usage, the
// arguments, the keys and the exit status are the program's own and the same everywhere;
// what the cards are wired to is each host's.
#pragma once

#include <string>

namespace host {

// The help: the common part, with `system` ("Linux") in its first sentence and `lines`, the
// host's own text, after the list of chips (from the chip table) that the setting takes.
std::string help_for(const char* system, const char* lines);

// When argv is `linea --help` or `linea --version`: writes `help` or the version to
// standard output and gives true (the run ends with status 0). Each is taken only as the
// sole argument; any other command line is the program's own, as on DOS.
bool help_or_version(int argc, char** argv, const char* help);

} // namespace host
