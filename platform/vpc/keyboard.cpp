/*
 * Holds typed bytes in time order until the clock passed to peek reaches them, and turns function
 * keys and Alt combinations into the 00h-and-scan-code pairs such a queue carries.
 */
#include "platform/vpc/keyboard.h"

#include <algorithm>

namespace vpc {

void key_queue::push_at(vtime t, const std::string& bytes) {
    queue_.reserve_more(bytes.size());
    // upper_bound puts new bytes behind those already due at the same time, and stepping past each
    // insertion keeps the string's own order.
    auto at =
        std::upper_bound(queue_.begin(), queue_.end(), t,
                         [](vtime v, const std::pair<vtime, uint8_t>& k) { return v < k.first; });
    for (char b : bytes)
        at = std::next(queue_.insert(at, {t, static_cast<uint8_t>(b)}));
}

bool key_queue::peek(vtime now, uint8_t& byte) {
    if (queue_.empty() || queue_.front().first > now) return false;
    byte = queue_.front().second;
    return true;
}

std::string key_f(int n) {
    if (n >= 1 && n <= 10) return extended_key(static_cast<uint8_t>(0x3B + n - 1));
    if (n == 11 || n == 12) return extended_key(static_cast<uint8_t>(0x85 + n - 11));
    return "";
}

uint8_t alt_scan_code(char c) {
    // The keys' positions on the PC keyboard: rows QWERTYUIOP, ASDFGHJKL, ZXCVBNM.
    static const char rows[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The zero fillers keep the index in step with the scan codes: A sits at 14 and gives 1Eh, Z
    // at 28 and gives 2Ch.
    if (c >= 'A' && c <= 'Z')
        for (uint8_t i = 0; i < sizeof rows - 1; ++i)
            if (rows[i] == c) return static_cast<uint8_t>(0x10 + i);
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
    if (c == '0') return 0x81;
    return 0;
}

std::string key_alt(char c) {
    uint8_t scan = alt_scan_code(c);
    return scan ? extended_key(scan) : "";
}

} // namespace vpc
