// linea --help and linea --version: the Linux conventions, in English. Each is taken only
// as the sole argument; any other command line is the program's own, as on DOS.
#pragma once

namespace host {

// When argv is `linea --help` or `linea --version`: writes the text to standard output and
// gives true (the run ends with status 0).
bool linux_convention(int argc, char** argv);
// The texts themselves.
const char* help_text();

} // namespace host
