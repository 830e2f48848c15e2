// A folder of a test's own for the files it lays out, made under TMPDIR (ctest gives every
// test one of the build's, which temp.left_empty checks afterwards) or /tmp where TMPDIR is
// not set. The test removes it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

// The new folder's path, PREFIX and six random characters; empty when none could be made.
inline std::string make_temp_folder(const char* prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(&name[0])) return "";
    return name;
}
