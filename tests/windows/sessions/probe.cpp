// A small Windows console program that the Windows session tests run under wine before and
// beside linea.exe: it uses the same calls the Windows host does (a COM port by CreateFile
// and SetCommState, a Winsock connection, console key events by ReadConsoleInput, the
// console's control events) and reports what they gave, so that what wine delivers in the
// tests' namespace is seen on its own.
//
//   probe args WORDS...          each word on a line of its own, in brackets; exit 0
//   probe exit N                 exit status N
//   probe line PORT RATE P D S   PORT (COM1, \\.\COM12) at RATE, parity N/E/O/M/S, D data
//                                bits, S stop bits; "ready" to the line, then every byte
//                                read shown on standard output (as hex) and sent back, up
//                                to an EOT (04h)
//   probe tcp PORT               a connection to 127.0.0.1:PORT; "hello" sent, what comes
//                                back shown on standard output until the peer closes
//   probe keys                   every key pressed, a line each (its virtual key, its
//                                character, ALT and CTRL), Ctrl-C and Ctrl-Break as the
//                                console's events, until END or ALT+X
#include <winsock2.h> // and windows.h, after it as it must be

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: probe args|exit|line|tcp|keys ...\n");
    return 2;
}

int fail(const char* what) {
    std::printf("%s failed: error %lu\n", what, GetLastError());
    std::fflush(stdout);
    return 1;
}

int args(int argc, char** argv) {
    for (int i = 2; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    return 0;
}

BYTE parity_of(char p) {
    switch (p) {
    case 'E':
        return EVENPARITY;
    case 'O':
        return ODDPARITY;
    case 'M':
        return MARKPARITY;
    case 'S':
        return SPACEPARITY;
    default:
        return NOPARITY;
    }
}

int line(int argc, char** argv) {
    if (argc != 7) return usage();
    char path[64];
    std::snprintf(path, sizeof path, "%s%s", std::strncmp(argv[2], "\\\\.\\", 4) ? "\\\\.\\" : "",
                  argv[2]);
    HANDLE port =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return fail("CreateFile");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return fail("GetCommState");
    dcb.BaudRate = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
    dcb.Parity = parity_of(argv[4][0]);
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.ByteSize = static_cast<BYTE>(std::atoi(argv[5]));
    dcb.StopBits = std::atoi(argv[6]) == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port, &dcb)) return fail("SetCommState");
    // Reads return as soon as a byte is there, or after 5 s with none.
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 5000, 0, 1000};
    if (!SetCommTimeouts(port, &timeouts)) return fail("SetCommTimeouts");
    DWORD done = 0;
    if (!WriteFile(port, "ready", 5, &done, nullptr) || done != 5) return fail("WriteFile");
    std::printf("open %s %lu\n", argv[2], dcb.BaudRate);
    std::fflush(stdout);
    for (;;) {
        unsigned char byte = 0;
        if (!ReadFile(port, &byte, 1, &done, nullptr)) return fail("ReadFile");
        if (done == 0) {
            std::printf("quiet\n");
            break;
        }
        std::printf("%02X\n", byte);
        std::fflush(stdout);
        if (byte == 0x04) break;
        if (!WriteFile(port, &byte, 1, &done, nullptr) || done != 1) return fail("WriteFile");
    }
    CloseHandle(port);
    return 0;
}

int tcp(int argc, char** argv) {
    if (argc != 3) return usage();
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("WSAStartup");
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::atoi(argv[2])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::printf("connect failed: %d\n", WSAGetLastError());
        return 1;
    }
    send(s, "hello", 5, 0);
    char buffer[256];
    int got;
    while ((got = recv(s, buffer, sizeof buffer, 0)) > 0)
        std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
    std::printf("\nclosed\n");
    closesocket(s);
    WSACleanup();
    return 0;
}

BOOL WINAPI on_control(DWORD event) {
    // Called on a thread of its own: the line goes out whole.
    std::printf("%s\n", event == CTRL_C_EVENT       ? "ctrl-c"
                        : event == CTRL_BREAK_EVENT ? "ctrl-break"
                                                    : "other event");
    std::fflush(stdout);
    return TRUE;
}

int keys() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) return fail("GetConsoleMode");
    // Ctrl-C as an event (ENABLE_PROCESSED_INPUT), no line editing, no echo.
    if (!SetConsoleMode(in, ENABLE_PROCESSED_INPUT)) return fail("SetConsoleMode");
    SetConsoleCtrlHandler(on_control, TRUE);
    std::printf("keys\n");
    std::fflush(stdout);
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got)) return fail("ReadConsoleInput");
        if (got != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        bool alt = key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
        bool ctrl = key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
        std::printf("key %02X %04X%s%s [%lX]\n", key.wVirtualKeyCode, key.uChar.UnicodeChar,
                    alt ? " alt" : "", ctrl ? " ctrl" : "", key.dwControlKeyState);
        std::fflush(stdout);
        if (key.wVirtualKeyCode == VK_END || (alt && key.wVirtualKeyCode == 'X')) break;
    }
    SetConsoleMode(in, mode);
    std::printf("end\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* what = argv[1];
    if (!std::strcmp(what, "args")) return args(argc, argv);
    if (!std::strcmp(what, "exit") && argc == 3) return std::atoi(argv[2]);
    if (!std::strcmp(what, "line")) return line(argc, argv);
    if (!std::strcmp(what, "tcp")) return tcp(argc, argv);
    if (!std::strcmp(what, "keys")) return keys();
    return usage();
}
