// The few Win32 calls a COM port takes, behind one interface: the program uses the system's
// (system_comm()), a unit test a fake that plays a port whose modem lines, line errors and
// slow transmitter it sets itself. Each call is the Win32 call of the same meaning, with its
// result and GetLastError() as Win32 gives them.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace win {

class comm_api {
  public:
    virtual ~comm_api() = default;
    // CreateFile for reading and writing, overlapped, nobody else sharing it;
    // INVALID_HANDLE_VALUE on failure.
    virtual HANDLE open(const std::string& path) = 0;
    virtual void close(HANDLE h) = 0;
    virtual bool get_state(HANDLE h, DCB& dcb) = 0;
    virtual bool set_state(HANDLE h, DCB& dcb) = 0;
    virtual bool get_timeouts(HANDLE h, COMMTIMEOUTS& t) = 0;
    virtual bool set_timeouts(HANDLE h, COMMTIMEOUTS& t) = 0;
    virtual bool set_mask(HANDLE h, DWORD mask) = 0;
    // WaitCommEvent, overlapped: the mask is written when it completes.
    virtual bool wait_event(HANDLE h, DWORD* mask, OVERLAPPED* ov) = 0;
    virtual bool escape(HANDLE h, DWORD function) = 0; // EscapeCommFunction
    virtual bool modem_status(HANDLE h, DWORD& status) = 0;
    virtual bool clear_error(HANDLE h, DWORD& errors, COMSTAT& stat) = 0;
    virtual bool read(HANDLE h, void* bytes, DWORD n, DWORD* done, OVERLAPPED* ov) = 0;
    virtual bool write(HANDLE h, const void* bytes, DWORD n, DWORD* done, OVERLAPPED* ov) = 0;
    // GetOverlappedResult; `wait`: until the operation has ended.
    virtual bool result(HANDLE h, OVERLAPPED* ov, DWORD& done, bool wait) = 0;
    virtual bool cancel(HANDLE h) = 0; // CancelIo: every operation of this thread on h
    virtual bool purge(HANDLE h, DWORD what) = 0;
    // FlushFileBuffers: returns once what was written has left the port. It may take as
    // long as the far end holds the line back, so it runs on a thread of its own.
    virtual bool flush(HANDLE h) = 0;
};

comm_api& system_comm();

// The name CreateFile takes for a port: "COM12" is "\\.\COM12" (past COM9 only that form
// opens); a name already in that form stays as it is.
std::string device_name(const std::string& port);
// Whether a line's text names a COM port: "COMn" or "\\.\COMn", any case, n from 1.
bool is_com_port(const std::string& text);

// The ports this PC has, as the registry lists them (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM),
// in their number's order: "COM1", "COM3".
std::vector<std::string> listed_ports();

// The system's message for a Win32 error, on one line, without its final full stop.
std::string error_text(DWORD error);
// Why a port did not open, with what usually mends it.
std::string port_reason(DWORD error, const std::vector<std::string>& listed);

} // namespace win
