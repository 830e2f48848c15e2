/*
 * Formats the address as unpadded uppercase hex; the longest, "FFFFh", fits text.
 */
#include "platform/host/card_name.h"

#include <cstdio>

namespace host {

std::string card_name(uint16_t addr) {
    char text[8];
    std::snprintf(text, sizeof text, "%Xh", addr);
    return text;
}

} // namespace host
