// What the host may see of the program's memory, as a debugger would: read only, and only
// between runs of the code that writes it. The host never includes the program's headers.
#pragma once

#include <cstdint>

namespace vpc {

// The program's receive ring as its handler leaves it: where the next byte goes, and how
// many slots there are. Look only between the handler's runs (it alone writes them).
struct ring_view {
    int32_t head;
    int32_t limit;
};
ring_view program_ring();

} // namespace vpc
