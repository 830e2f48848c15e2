// A card as every message names it: its I/O address in hex with an h, as a PC's manual
// writes it ("3F8h").
#pragma once

#include <cstdint>
#include <string>

namespace host {

// "3F8h"
std::string card_name(uint16_t addr);

} // namespace host
