// Start and end of a run, shared by both platforms.
#include "platform/dos_services.h"
#include "platform/pc.h"

int16_t program_run(int16_t argc, char** argv) {
    console_choose_buffering();
    int16_t status = linea_main(argc, argv);
    console_flush();
    files_close_all();
    return status;
}
