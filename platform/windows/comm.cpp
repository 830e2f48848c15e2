/*
 * Makes a COM port's Win32 calls and does the text work around them: recognising a port's name,
 * giving it the form CreateFile takes, listing the registry's ports and wording an error. The call
 * object has no state and hands Win32's result straight back, so a caller must read GetLastError()
 * before its next call. The helpers share port_number, which decides both what counts as a port
 * name and the order of the list.
 */
#include "platform/windows/comm.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace win {

namespace {
class system_calls : public comm_api {
  public:
    HANDLE open(const std::string& path) override {
        // Share mode 0 and OPEN_EXISTING are what Win32 demands for a serial port. After an
        // overlapped open, reads, writes and event waits on the handle each need an OVERLAPPED.
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }
    void close(HANDLE h) override { CloseHandle(h); }
    bool get_state(HANDLE h, DCB& dcb) override {
        dcb.DCBlength = sizeof dcb;
        return GetCommState(h, &dcb);
    }
    bool set_state(HANDLE h, DCB& dcb) override { return SetCommState(h, &dcb); }
    bool get_timeouts(HANDLE h, COMMTIMEOUTS& t) override { return GetCommTimeouts(h, &t); }
    bool set_timeouts(HANDLE h, COMMTIMEOUTS& t) override { return SetCommTimeouts(h, &t); }
    bool set_mask(HANDLE h, DWORD mask) override { return SetCommMask(h, mask); }
    bool wait_event(HANDLE h, DWORD* mask, OVERLAPPED* ov) override {
        return WaitCommEvent(h, mask, ov);
    }
    bool escape(HANDLE h, DWORD function) override { return EscapeCommFunction(h, function); }
    bool modem_status(HANDLE h, DWORD& status) override { return GetCommModemStatus(h, &status); }
    bool clear_error(HANDLE h, DWORD& errors, COMSTAT& stat) override {
        return ClearCommError(h, &errors, &stat);
    }
    bool read(HANDLE h, void* bytes, DWORD n, DWORD* done, OVERLAPPED* ov) override {
        return ReadFile(h, bytes, n, done, ov);
    }
    bool write(HANDLE h, const void* bytes, DWORD n, DWORD* done, OVERLAPPED* ov) override {
        return WriteFile(h, bytes, n, done, ov);
    }
    bool result(HANDLE h, OVERLAPPED* ov, DWORD& done, bool wait) override {
        return GetOverlappedResult(h, ov, &done, wait);
    }
    bool cancel(HANDLE h) override { return CancelIo(h); }
    bool purge(HANDLE h, DWORD what) override { return PurgeComm(h, what); }
    bool flush(HANDLE h) override { return FlushFileBuffers(h); }
};
} // namespace

comm_api& system_comm() {
    static system_calls calls;
    return calls;
}

// The number after "COM" at `from`, 0 when there is none (or it starts with 0).
static unsigned long port_number(const std::string& text, size_t from) {
    // Room for COM and one digit at least, which also keeps the substr below within the text.
    if (text.size() < from + 4) return 0;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[from + i])) != "COM"[i]) return 0;
    std::string digits = text.substr(from + 3);
    // "COM12" gives 12; "COM0", "COM01" and "COM1000" all give 0, the answer for no port.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    return std::strtoul(digits.c_str(), nullptr, 10);
}

static const char device_prefix[] = "\\\\.\\";

bool is_com_port(const std::string& text) {
    size_t from = text.compare(0, 4, device_prefix) == 0 ? 4 : 0;
    return port_number(text, from) != 0;
}

std::string device_name(const std::string& port) {
    if (port.compare(0, 4, device_prefix) == 0) return port;
    return device_prefix + port;
}

std::vector<std::string> listed_ports() {
    std::vector<std::string> ports;
    HKEY key;
    // When the key cannot be opened the list is just empty, with no error for the caller.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[256], value[64];
        DWORD name_size = sizeof name, value_size = sizeof value - 1, type = 0;
        LONG r = RegEnumValueA(key, i, name, &name_size, nullptr, &type,
                               reinterpret_cast<BYTE*>(value), &value_size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        // Registry text need not come with a terminator; value_size held one byte back above, so
        // this write stays inside the array even when the value fills it.
        value[value_size] = 0;
        std::string port(value);
        if (!port.empty() && port.back() == 0) port.pop_back();
        if (is_com_port(port)) ports.push_back(port);
    }
    RegCloseKey(key);
    // Compared as numbers, COM3 comes before COM12, which text order would reverse. Sorting also
    // brings a repeated name together, as unique needs.
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return port_number(a, 0) < port_number(b, 0);
    });
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::string error_text(DWORD error) {
    char* text = nullptr;
    // The system allocates the text, so it goes back through LocalFree. Inserts are ignored
    // because no arguments are passed for a message's %1.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "";
    if (text) LocalFree(text);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    // An error without a system message still gets a text: 5 would read "error 5".
    if (s.empty()) s = "error " + std::to_string(error);
    return s;
}

std::string port_reason(DWORD error, const std::vector<std::string>& listed) {
    std::string s = error_text(error);
    // Only the errors that say the port is not there bring in the list; an empty list gets its own
    // wording.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED: {
        std::string ports;
        for (const std::string& p : listed)
            ports += (ports.empty() ? "" : ", ") + p;
        return s + "; is the adapter plugged in? " +
               (ports.empty() ? std::string("Windows lists no COM port now")
                              : "the COM ports Windows lists now: " + ports) +
               " (Device Manager, Ports (COM & LPT), shows which is which)";
    }
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return s + "; another program has it open";
    default:
        return s;
    }
}

} // namespace win
