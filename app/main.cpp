// Entry point: program_name, the banner, the checks of the command line, the echo of the
// settings, then the terminal run.
#include "app/main.h"

#include "app/line_settings.h"
#include "app/terminal.h"

// Turns the command line into a line_settings and hands it to the terminal run. linea_main fills
// program_name before it prints anything, since the banner and the usage text both show it, then
// takes the arguments in order. The first bad one goes through refuse and ends the program with
// status 1, before the port is touched.
char program_name[9];

// The usage text, its ten pieces in one write.
void show_usage() {
    console_print("\nUSO :\n"
                  "%s <Addr> <IRQ> <Baud> <Parity> <Data> <Stop> [<file.set> <X>]\n\n"
                  "<Addr> ------> Indirizzo in HEX (200-3FF)\n"
                  "<IRQ> -------> Numero IRQ (2-5, 7, 9-12, 15)\n"
                  "<Baud> ------> 300, 1200, 2400, 4800, 9600, 19200, 38400 baud\n"
                  "<Parity> ----> N (none), E (even), O (odd)\n"
                  "<Data> ------> 7, 8\n"
                  "<Stop> ------> 1, 2\n"
                  "<file.set> --> Opzionale, file da inviare sulla COM alla partenza\n"
                  "<X> ---------> Opzionale, X=esce dopo aver inviato file.set\n\n",
                  program_name);
}

uint16_t parse_number(const char* text, uint16_t base) {
    // Starts at 0 because the scan's result is ignored: text without a number gives 0, which the
    // address, IRQ, data and stop checks refuse and the baud table turns into 9600.
    uint16_t value = 0;
    number_scan(text, base, &value);
    return value;
}

// A failed check: its message with the value read, the usage text, status 1.
static int16_t refuse(const char* message, int16_t value) {
    console_print(message, value);
    show_usage();
    return 1;
}

static bool irq_accepted(int16_t irq) {
    // IRQ 2 passes here as typed; com_open later serves it as IRQ 9.
    return (irq >= 2 && irq <= 5) || irq == 7 || (irq >= 9 && irq <= 12) || irq == 15;
}

int16_t linea_main(int16_t argc, char** argv) {
    path_file_name(argc > 0 && argv[0] ? argv[0] : "", program_name);
    screen_clear();
    // LINEA_VERSION: the project's version, given by the build.
    console_print("\r                   ----- %s - Terminale seriale v" LINEA_VERSION " -----\n\n",
                  program_name);

    // argc counts the program's own name: 7 is the six required settings, 8 adds the script, 9 the
    // X.
    if (argc < 7 || argc > 9) {
        return refuse("\nNumero parametri errato !\n", 0);
    }
    line_settings s;
    s.addr = static_cast<int16_t>(parse_number(argv[1], 16));
    // Values from 8000h up turn negative in the cast, so the lower bound refuses them too.
    if (s.addr < 0x200 || s.addr > 0x3FF) {
        return refuse("\nIndirizzo errato ! (%X)\n", s.addr);
    }
    s.irq = static_cast<int16_t>(parse_number(argv[2], 10));
    if (!irq_accepted(s.irq)) {
        return refuse("\nNumero IRQ errato ! (%d)\n", s.irq);
    }
    s.baud = parse_number(argv[3], 10);
    // Kept as typed for the error message; the check uses the upper-case copy, so 'e' passes as
    // 'E'.
    char typed = argv[4][0];
    s.parity = static_cast<char>(char_upper(static_cast<uint8_t>(typed)));
    if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O') {
        return refuse("\nParita' errata ! )%c)\n", typed);
    }
    s.data_bits = static_cast<int16_t>(parse_number(argv[5], 10));
    if (s.data_bits != 7 && s.data_bits != 8) {
        return refuse("\nNumero dei data_bits errato ! (%d)\n", s.data_bits);
    }
    s.stop_bits = static_cast<int16_t>(parse_number(argv[6], 10));
    if (s.stop_bits != 1 && s.stop_bits != 2) {
        return refuse("\nNumero degli stop_bits errato ! (%d)\n", s.stop_bits);
    }
    s.script_path = argc >= 8 ? argv[7] : "";
    // argc is tested first, so argv[8] is read only when it exists.
    s.exit_after_script = argc == 9 && char_upper(static_cast<uint8_t>(argv[8][0])) == 'X';

    console_print(
        "END o ALT+X per USCIRE, ALT+R toggle RTS, ALT+D toggle DTR\n%X,%d,%u,%c,%d,%d\n\n", s.addr,
        s.irq, s.baud, s.parity, s.data_bits, s.stop_bits);
    return run_terminal(&s);
}
