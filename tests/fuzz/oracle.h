// What the program must do, worked out a second time, plainly and apart from its own code:
// the number conversion, the file-name part of a path, the command line's checks and texts,
// and the start-up script's format. The fuzz targets compare the program with these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace oracle {

// The byte at k, or -1 past the end.
inline int byte_at(const std::string& s, size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : -1;
}

inline bool white(int c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

inline int digit(int c, unsigned base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// The conversion of %X / %d / %u from position `from` of s: whether a number converted,
// its low 16 bits, and where reading stopped (the first byte left unread).
struct scan {
    bool converted;
    uint16_t value;
    size_t stop;
};

// from_file: a file has no look-ahead past the next byte, so 0x is not recognised there
// (the program reads numbers from files in base 10 only).
inline scan scan_number(const std::string& s, size_t from, unsigned base, bool from_file) {
    size_t i = from;
    while (white(byte_at(s, i)))
        ++i;
    bool negative = false;
    if (byte_at(s, i) == '+' || byte_at(s, i) == '-') negative = byte_at(s, i++) == '-';
    if (!from_file && base == 16 && byte_at(s, i) == '0' &&
        (byte_at(s, i + 1) == 'x' || byte_at(s, i + 1) == 'X') && digit(byte_at(s, i + 2), 16) >= 0)
        i += 2;
    if (digit(byte_at(s, i), base) < 0) return {false, 0, i};
    uint64_t v = 0;
    bool beyond_32_bits = false;
    while (digit(byte_at(s, i), base) >= 0) {
        v = v * base + static_cast<uint64_t>(digit(byte_at(s, i++), base));
        if (v > 0xFFFFFFFFull) {
            beyond_32_bits = true;
            break;
        }
    }
    uint32_t r = beyond_32_bits
                     ? (negative ? 0x80000000u : 0x7FFFFFFFu)
                     : (negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
    return {true, static_cast<uint16_t>(r), i};
}

inline uint16_t parse_number(const std::string& s, unsigned base) {
    scan r = scan_number(s, 0, base, false);
    return r.converted ? r.value : 0;
}

inline int upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// The file-name part of a path without its extension, at most 8 characters.
inline std::string file_name(std::string path) {
    size_t b = 0;
    while (b < path.size() && (path[b] == ' ' || path[b] == '\t'))
        ++b;
    path = path.substr(b, 80);
    size_t sep = path.find_last_of("\\/");
    std::string name;
    if (sep != std::string::npos)
        name = path.substr(sep + 1);
    else if (path.size() >= 2 && path[1] == ':')
        name = path.substr(2);
    else
        name = path;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name.substr(0, 8);
}

// Standard output turns every LF into CR LF.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline std::string hex16(uint16_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "%X", v);
    return t;
}
inline std::string dec16(uint16_t v, bool is_signed) {
    char t[8];
    if (is_signed)
        std::snprintf(t, sizeof t, "%d", static_cast<int16_t>(v));
    else
        std::snprintf(t, sizeof t, "%u", v);
    return t;
}

// LINEA_VERSION: the project's version, which the build gives the program too.
inline std::string banner(const std::string& name) {
    return "\r                   ----- " + name +
           " - Terminale seriale v" LINEA_VERSION " -----\n\n";
}

inline std::string usage(const std::string& name) {
    return "\nUSO :\n" + name +
           " <Addr> <IRQ> <Baud> <Parity> <Data> <Stop> [<file.set> <X>]\n\n"
           "<Addr> ------> Indirizzo in HEX (200-3FF)\n"
           "<IRQ> -------> Numero IRQ (2-5, 7, 9-12, 15)\n"
           "<Baud> ------> 300, 1200, 2400, 4800, 9600, 19200, 38400 baud\n"
           "<Parity> ----> N (none), E (even), O (odd)\n"
           "<Data> ------> 7, 8\n"
           "<Stop> ------> 1, 2\n"
           "<file.set> --> Opzionale, file da inviare sulla COM alla partenza\n"
           "<X> ---------> Opzionale, X=esce dopo aver inviato file.set\n\n";
}

// What the command line leads to, up to the FIFO report.
struct command_line {
    std::string output; // LF not yet turned into CR LF
    int status = 0;
    bool runs = false; // every check passed: the terminal run follows the output
    uint16_t addr = 0;
    int16_t irq = 0;
    std::string script; // empty: none
    bool exit_after_script = false;
};

inline command_line check_command_line(const std::vector<std::string>& argv) {
    command_line r;
    std::string name = file_name(argv.empty() ? "" : argv[0]);
    r.output = banner(name);
    auto refuse = [&](const std::string& message) {
        r.output += message + usage(name);
        r.status = 1;
        return r;
    };
    if (argv.size() < 7 || argv.size() > 9) return refuse("\nNumero parametri errato !\n");
    uint16_t addr = parse_number(argv[1], 16);
    if (addr < 0x200 || addr > 0x3FF) return refuse("\nIndirizzo errato ! (" + hex16(addr) + ")\n");
    int16_t irq = static_cast<int16_t>(parse_number(argv[2], 10));
    bool irq_ok = (irq >= 2 && irq <= 5) || irq == 7 || (irq >= 9 && irq <= 12) || irq == 15;
    if (!irq_ok) return refuse("\nNumero IRQ errato ! (" + dec16(irq, true) + ")\n");
    uint16_t baud = parse_number(argv[3], 10);
    char typed = argv[4].empty() ? '\0' : argv[4][0];
    char parity = static_cast<char>(upper(static_cast<unsigned char>(typed)));
    if (parity != 'N' && parity != 'E' && parity != 'O')
        return refuse(std::string("\nParita' errata ! )") + typed + ")\n");
    int16_t data = static_cast<int16_t>(parse_number(argv[5], 10));
    if (data != 7 && data != 8)
        return refuse("\nNumero dei data_bits errato ! (" + dec16(data, true) + ")\n");
    int16_t stop = static_cast<int16_t>(parse_number(argv[6], 10));
    if (stop != 1 && stop != 2)
        return refuse("\nNumero degli stop_bits errato ! (" + dec16(stop, true) + ")\n");
    r.output += "END o ALT+X per USCIRE, ALT+R toggle RTS, ALT+D toggle DTR\n" + hex16(addr) + "," +
                dec16(irq, true) + "," + dec16(baud, false) + "," + parity + "," +
                dec16(data, true) + "," + dec16(stop, true) + "\n\n";
    r.runs = true;
    r.addr = addr;
    r.irq = irq;
    if (argv.size() >= 8) r.script = argv[7];
    r.exit_after_script = argv.size() == 9 && !argv[8].empty() && upper(argv[8][0]) == 'X';
    return r;
}

// One thing the script makes happen, in order.
struct script_event {
    enum kind { send, dtr, rts, pause } what;
    uint16_t value; // the byte, on (1) or off (0), or milliseconds
};

// The script's format on the bytes the file gives (its end where reading stops), into out.
inline void run_script(const std::string& file, std::vector<script_event>& out) {
    out.clear();
    out.reserve(file.size()); // at most an event a byte
    size_t at = 0;
    auto next = [&]() { return at < file.size() ? static_cast<unsigned char>(file[at++]) : -1; };
    uint16_t pause = 0; // no @P with a number yet: no pause
    for (;;) {
        int c = next();
        if (c < 0) break;
        if (c == '\n') continue;
        if (c != '@') {
            out.push_back({script_event::send, static_cast<uint16_t>(c)});
            continue;
        }
        int letter = upper(next());
        if (letter == 'D' || letter == 'R' || letter == 'P') {
            scan n = scan_number(file, at, 10, true);
            at = n.stop;
            if (letter == 'P') {
                if (n.converted) pause = n.value;
                out.push_back({script_event::pause, pause});
            } else {
                bool on = n.converted && n.value == 1;
                out.push_back({letter == 'D' ? script_event::dtr : script_event::rts,
                               static_cast<uint16_t>(on)});
            }
        }
        if (next() < 0) break; // the byte after a command is dropped
    }
}

} // namespace oracle
