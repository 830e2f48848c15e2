// Drives a serial port's modem inputs from inside the test guest: the UART's loop mode
// (TIOCM_LOOP) feeds its own outputs back to its inputs, RTS to CTS, DTR to DSR, OUT1 to RI
// and OUT2 to DCD, so the program's DTR comes back as DSR and OUT1 rings.
//
//   modem_loop DEVICE on|off     loop mode and OUT1 on, or both off
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The kernel's modem-control bits beyond those glibc names (asm-generic/termios.h).
constexpr int tiocm_out1 = 0x2000, tiocm_loop = 0x8000;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "on") != 0 && std::strcmp(argv[2], "off") != 0)) {
        std::fprintf(stderr, "usage: modem_loop DEVICE on|off\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "modem_loop: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    int bits = tiocm_loop | tiocm_out1;
    if (ioctl(fd, std::strcmp(argv[2], "on") == 0 ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        std::fprintf(stderr, "modem_loop: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    close(fd);
    return 0;
}
