// Virtual time: nanoseconds since the machine was built.
#pragma once

#include <cstdint>

namespace vpc {

using vtime = uint64_t;

constexpr vtime never = UINT64_MAX;

constexpr vtime ns(uint64_t n) {
    return n;
}
constexpr vtime us(uint64_t n) {
    return n * 1000u;
}
constexpr vtime ms(uint64_t n) {
    return n * 1000000u;
}
constexpr vtime sec(uint64_t n) {
    return n * 1000000000u;
}

} // namespace vpc
