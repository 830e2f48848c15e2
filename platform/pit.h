// The 8254 interval timer's channel 0 as a PC's BIOS leaves it: a count of 65536 in either
// of two modes, both with an output period of 65,536 input clocks (18.2 Hz):
//   mode 2 (rate generator; SeaBIOS): the count falls by 1 a clock, 65535 ... 1, 0 (65536);
//   mode 3 (square wave; the IBM BIOS, DOSBox): it falls by 2 a clock and runs down twice a
//     period, OUT high for the first half and low for the second.
// The read-back command latches channel 0's status (OUT, the mode) and its count together.
// pit_phase turns such a pair into the channel's place in its period, one step a clock in
// either mode, so two readings less than a period (54.9 ms) apart tell exactly how many
// clocks lie between them, and a running sum of those differences loses nothing.
#pragma once

#include <stdint.h>

enum : uint8_t {
    pit_channel0 = 0x40,
    pit_control = 0x43,
    // Read-back commands for channel 0 (bit 1): status only; count and status.
    pit_read_back_status = 0xE2,
    pit_read_back_count_status = 0xC2,
    // Status byte: the OUT pin, and the mode in bits 3-1 (6 and 7 read as 2 and 3).
    pit_status_out = 0x80,
    pit_status_mode_low = 0x06,
    pit_status_square_wave = 0x06, // mode 3 (or 7)
};

const uint32_t pit_period_clocks = 65536;

// Whether a reading can be trusted: OUT read the same just before (an emulator may take the
// count and OUT at two moments of its own clock, and a wrong half is 27 ms off in mode 3),
// and in mode 3 not the count 0 of a half's first clock, which an emulator that rounds its
// count down (DOSBox) shows at the end of the half before, with that half's OUT. A reading
// taken again a few clocks later is past both.
inline bool pit_reading_usable(uint8_t status_before, uint8_t status, uint16_t count) {
    if ((status_before ^ status) & pit_status_out) return false;
    return count != 0 || (status & pit_status_mode_low) != pit_status_square_wave;
}

// Clocks since the period began (0 ... 65535), from a status and a count latched together.
inline uint16_t pit_phase(uint8_t status, uint16_t count) {
    uint16_t run_down = static_cast<uint16_t>(0u - count);
    if ((status & pit_status_mode_low) != pit_status_square_wave) return run_down;
    uint16_t half = static_cast<uint16_t>(run_down >> 1);
    return (status & pit_status_out) ? half : static_cast<uint16_t>(half | 0x8000);
}
