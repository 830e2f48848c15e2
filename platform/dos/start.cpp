// The compiled side of the start-up: platform/dos/start.S has zeroed static data, set the
// stack and built the argument vector from the environment and the command tail.
#include "platform/dos_services.h"

// Looks once at what standard input is, for key_ready (platform/dos/dos_services.cpp).
void keyboard_setup();

extern "C" uint8_t dos_main(int16_t argc, char** argv) {
    keyboard_setup();
    return static_cast<uint8_t>(program_run(argc, argv));
}
