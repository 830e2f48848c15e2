// The DOS services under the shared platform code (console buffering, file buffering,
// start and end of the program). platform/dos issues them with int 21h; platform/vpc
// models them. app/ and com/ never include this header.
#pragma once

#include <stdint.h>

// Function 40h on handle 1: write n bytes to standard output as they are.
void dos_write_stdout(const uint8_t* bytes, uint16_t n);
// Function 4400h on handle 1: true when standard output is a character device.
bool dos_stdout_is_device();
// Function 3Dh, read-only: the handle, or -1 when DOS cannot open the file or the name is
// a device's.
int16_t dos_open_read(const char* path);
// Function 3Fh: bytes read (0 at the end), or -1 on an error.
int16_t dos_read(int16_t handle, uint8_t* buffer, uint16_t n);
// Function 3Eh.
void dos_close(int16_t handle);

// ---- Start and end, shared by both platforms (platform/runtime.cpp) ----
// Chooses the buffering of standard output, runs linea_main, writes what is still
// buffered and closes open files. The result is the exit status.
int16_t program_run(int16_t argc, char** argv);
// Function 4400h decides: a character device unbuffered, anything else in 512-byte blocks.
void console_choose_buffering();
// Writes whatever standard output still holds.
void console_flush();
// Closes every file still open.
void files_close_all();
// The byte file_get_byte would give next, left unread (number_scan stops in front of it).
struct pc_file;
int16_t file_peek_byte(pc_file* file);
