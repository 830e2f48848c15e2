// A PC with a 16550A (at 3F8h on IRQ 4 unless told) wired to a scripted peer, and what linea
// prints before its terminal loop starts.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "expected_texts.h" // made from tests/cases/cmdline.cases
#include "platform/vpc/vpc.h"

namespace linea_test {

// Each file's copies are made from the constants alone, so none depends on the order in
// which the files' statics are made, nor on which file's key_help the linker keeps.
const std::string banner{texts::banner};
inline std::string key_help(const std::string& echo) {
    return std::string(texts::help) + echo + "\r\n\r\n";
}
const std::string fifo_present{texts::fifo};
const std::string fifo_absent{texts::nofifo};
// Everything up to the interactive loop for "3f8 4 9600 n 8 1" on a 16550A.
const std::string opening = banner + key_help("3F8,4,9600,N,8,1") + fifo_present;

// What a run may change and must give back: every interrupt vector and both mask registers.
struct machine_state {
    far_address vectors[256];
    uint8_t masks[2];

    explicit machine_state(const vpc::machine& m) {
        for (int n = 0; n < 256; ++n)
            vectors[n] = m.ivt(static_cast<uint8_t>(n));
        masks[0] = m.pic_mask(0);
        masks[1] = m.pic_mask(1);
    }

    // "" when the two are the same, else what changed.
    std::string changes_to(const machine_state& after) const {
        std::ostringstream out;
        for (int n = 0; n < 256; ++n)
            if (vectors[n] != after.vectors[n])
                out << "vector " << std::hex << n << ": " << vectors[n] << " -> "
                    << after.vectors[n] << "; ";
        for (int i = 0; i < 2; ++i)
            if (masks[i] != after.masks[i])
                out << "mask " << (i ? "A1h" : "21h") << ": " << std::hex << int(masks[i]) << " -> "
                    << int(after.masks[i]) << "; ";
        return out.str();
    }
};

// The vectors that lead into the program's handlers, "" when none does.
inline std::string vectors_into_the_program(const vpc::machine& m) {
    std::ostringstream out;
    for (int n = 0; n < 256; ++n)
        if (m.handler_at(m.ivt(static_cast<uint8_t>(n)))) out << std::hex << n << "h ";
    return out.str();
}

struct terminal_pc {
    vpc::machine m;
    uint16_t base;
    vpc::uart& u;
    vpc::scripted_peer& peer;
    vpc::vtime opened = 0; // when com_open raised DTR and RTS

    // irq is the card's jumper.
    explicit terminal_pc(vpc::chip type = vpc::chip::ns16550a, uint16_t base_ = 0x3F8, int irq = 4)
        : base(base_), u(m.add_uart(base, irq, type)), peer(u.connect_peer()) {
        m.before_port(static_cast<uint16_t>(base + 4), vpc::access::write,
                      [this](vpc::machine& mm) { opened = mm.now(); });
    }

    vpc::run_result run(const std::vector<std::string>& extra = {},
                        const std::string& line = "3f8 4 9600 n 8 1") {
        std::vector<std::string> argv = {"C:\\LINEA.COM"};
        size_t at = 0;
        while (at < line.size()) {
            size_t space = line.find(' ', at);
            if (space == std::string::npos) space = line.size();
            argv.push_back(line.substr(at, space - at));
            at = space + 1;
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        return vpc::run(m, argv);
    }

    std::string console() const { return m.console_bytes(); }
    std::string wire() const { return m.rec().wire_bytes(base); }

    // The Modem Control values from com_open on, each change once.
    std::vector<uint8_t> mcr_after_open() const {
        std::vector<uint8_t> out;
        bool open = false;
        for (const auto& l : m.rec().mcr_levels(base)) {
            if (!open && l.mcr != 0x0B) continue;
            open = true;
            if (out.empty() || out.back() != l.mcr) out.push_back(l.mcr);
        }
        return out;
    }
};

} // namespace linea_test
