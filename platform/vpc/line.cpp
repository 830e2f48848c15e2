/*
 * Works out serial timing from the divisor and gives a card two far ends: one returns what was
 * sent, the other plays a script. Each keeps incoming characters in a queue whose front
 * next_arrival reports and take removes, so take needs a queue that is not empty. Modem inputs are
 * found by replaying a list of timed changes from all off up to the moment asked about, which
 * relies on that list being in time order.
 */
#include "platform/vpc/line.h"

#include <algorithm>

namespace vpc {

static const uint64_t uart_clock_hz = 1843200;

static uint64_t divisor_value(uint16_t divisor) {
    return divisor ? divisor : 65536u;
}

double line_format::baud() const {
    return static_cast<double>(uart_clock_hz) /
           (16.0 * static_cast<double>(divisor_value(divisor)));
}

uint32_t line_format::rate() const {
    uint64_t d = divisor_value(divisor) * 16u;
    // Adding half of d rounds to the nearest: divisor 0 makes d 1048576, and 1843200 / 1048576 =
    // 1.76 gives 2.
    return static_cast<uint32_t>((uart_clock_hz + d / 2) / d);
}

vtime line_format::bit_time() const {
    return divisor_value(divisor) * 16u * sec(1) / uart_clock_hz;
}

vtime line_format::frame_time() const {
    // Counted in half bits, for the 1.5 stop bits of a 5-bit frame.
    uint64_t halves = 2u * (1u + data_bits + (parity != 'N' ? 1u : 0u)) + stop_halves;
    // Dividing once, at the end, keeps the rounding in bit_time from being multiplied by the
    // frame's length. 8N1 counts 20 halves, which is ten bits.
    return halves * divisor_value(divisor) * 16u * sec(1) / (2u * uart_clock_hz);
}

std::string line_format::text() const {
    std::string s = std::to_string(rate()) + " ";
    s += static_cast<char>('0' + data_bits);
    s += parity;
    s += stop_halves == 2 ? "1" : stop_halves == 3 ? "1.5" : "2";
    return s;
}

void loopback_plug::transmitted(const wire_char& c) {
    // Sent while the break bit held the line spacing, the character never reached the wire.
    if (!c.in_break) queue_.push_back({c.end, c.byte, 0});
}

void loopback_plug::break_changed(vtime t, bool on) {
    if (on) {
        break_since_ = t;
        return;
    }
    // The length is judged by the format in force when the break ends. A shorter break queues
    // nothing, and an end without a start is ignored because break_since_ is still never.
    if (break_since_ != never && t - break_since_ >= format_.frame_time())
        queue_.push_back({t, 0x00, lsr_bi | lsr_fe});
    break_since_ = never;
}

line_char loopback_plug::take() {
    line_char c = queue_.front();
    queue_.pop_front();
    return c;
}

void loopback_plug::outputs_changed(vtime t, bool dtr, bool rts) {
    // Only the latest few levels matter: the card asks about the present.
    if (levels_.size() > 64) levels_.erase(levels_.begin(), levels_.end() - 8);
    levels_.push_back({t, dtr, rts});
}

modem_inputs loopback_plug::inputs(vtime t) const {
    modem_inputs in;
    for (const auto& l : levels_) {
        if (l.time > t) break;
        in.cts = l.rts;
        in.dsr = in.dcd = l.dtr;
    }
    return in;
}

vtime loopback_plug::next_input_change(vtime after) const {
    for (const auto& l : levels_)
        if (l.time > after) return l.time;
    return never;
}

void scripted_peer::enqueue(const line_char& c) {
    // Most come in their order (send_at's bytes): after the last, as upper_bound would put it.
    if (queue_.empty() || queue_.back().at <= c.at) {
        queue_.push_back(c);
        return;
    }
    auto at = std::upper_bound(queue_.begin(), queue_.end(), c.at,
                               [](vtime t, const line_char& q) { return t < q.at; });
    queue_.insert(at, c);
}

void scripted_peer::send_at(vtime t, const std::string& bytes) {
    queue_.reserve_more(bytes.size());
    // Every byte gets the same time t; enqueue keeps them in order, and the spacing is left to the
    // UART.
    for (char b : bytes)
        enqueue({t, static_cast<uint8_t>(b), 0});
}

void scripted_peer::send_error_at(vtime t, uint8_t byte, uint8_t errors) {
    enqueue({t, (errors & lsr_bi) ? uint8_t(0) : byte, errors});
}

void scripted_peer::set_inputs_at(vtime t, modem_inputs in) {
    // A second setting for the same time lands behind the first, so inputs, which keeps the last
    // change due, returns the newer one.
    auto at = std::upper_bound(
        input_changes_.begin(), input_changes_.end(), t,
        [](vtime v, const std::pair<vtime, modem_inputs>& c) { return v < c.first; });
    input_changes_.insert(at, {t, in});
}

line_char scripted_peer::take() {
    line_char c = queue_.front();
    queue_.pop_front();
    return c;
}

modem_inputs scripted_peer::inputs(vtime t) const {
    modem_inputs in;
    for (const auto& c : input_changes_) {
        if (c.first > t) break;
        in = c.second;
    }
    return in;
}

vtime scripted_peer::next_input_change(vtime after) const {
    for (const auto& c : input_changes_)
        if (c.first > after) return c.first;
    return never;
}

void scripted_peer::transmitted(const wire_char& c) {
    // Recorded before the callback, so a reply made in on_receive already finds c in heard().
    heard_.push_back(c);
    if (on_receive) on_receive(*this, c);
}

std::string scripted_peer::heard_bytes() const {
    std::string s;
    // Characters sent during a break are included too, since transmitted records them without
    // looking at in_break.
    for (const auto& c : heard_)
        s += static_cast<char>(c.byte);
    return s;
}

} // namespace vpc
