// build/linea of a cross build, as the session tests run it: qemu-user with the cross
// libraries runs the program, given the argv[0] this launcher was given (a script would
// lose it, and the banner and the usage take the program's name from it). The build makes
// it with the machine's own compiler; launcher_words.h names the emulator and the program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "launcher_words.h"

int main(int argc, char** argv) {
    std::vector<char*> words;
    for (const char* w : emulator)
        words.push_back(const_cast<char*>(w));
    words.push_back(const_cast<char*>("-0"));
    words.push_back(argv[0]);
    words.push_back(const_cast<char*>(program));
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    words.push_back(nullptr);
    execvp(words[0], words.data());
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], words[0], std::strerror(errno));
    return 127;
}
