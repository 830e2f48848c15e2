// pit_phase against a simulated 8254 channel 0 with a count of 65536, in the two modes a
// BIOS leaves it in: the clocks added up from readings at any spacing below one output
// period must be exactly the clocks that passed, however many readings a wait takes.
#include "platform/pit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct latched {
    uint8_t status;
    uint16_t count;
};

// What the read-back command latches after `clocks` input clocks since the count was loaded.
latched channel0(int mode, uint64_t clocks) {
    uint32_t place = static_cast<uint32_t>(clocks % pit_period_clocks);
    uint8_t mode_bits = static_cast<uint8_t>(mode << 1);
    uint8_t access = 0x30; // low byte, then high byte
    if (mode == 2) {
        // 65536 (reads 0), 65535, ... 1; OUT is low for the one clock the count stands at 1.
        uint16_t count = static_cast<uint16_t>(pit_period_clocks - place);
        bool out = count != 1;
        return {static_cast<uint8_t>((out ? pit_status_out : 0) | access | mode_bits), count};
    }
    // Mode 3: 65536 down by 2 to 2 with OUT high, reloaded, and again with OUT low.
    uint32_t half = place % (pit_period_clocks / 2);
    uint16_t count = static_cast<uint16_t>(pit_period_clocks - 2 * half);
    bool out = place < pit_period_clocks / 2;
    return {static_cast<uint8_t>((out ? pit_status_out : 0) | access | mode_bits), count};
}

// The running count as the timer keeps it: the phase's difference from one reading to the
// next, modulo the period.
uint64_t clocks_added_up(int mode, uint64_t start, const std::vector<uint32_t>& spacings) {
    latched first = channel0(mode, start);
    uint16_t last = pit_phase(first.status, first.count);
    uint64_t total = 0;
    uint64_t now = start;
    for (uint32_t spacing : spacings) {
        now += spacing;
        latched reading = channel0(mode, now);
        uint16_t phase = pit_phase(reading.status, reading.count);
        total += static_cast<uint16_t>(phase - last);
        last = phase;
    }
    return total;
}

struct pit_case {
    int mode;
    uint32_t spacing; // clocks between readings
};

class pit_phase_test : public ::testing::TestWithParam<pit_case> {};

TEST_P(pit_phase_test, adds_up_to_the_clocks_that_passed_with_no_error_that_grows) {
    const pit_case& c = GetParam();
    // About 7 s of readings (over a hundred periods), from several
    // places in the period, so readings meet the wrap and both halves of mode 3.
    uint64_t readings = 8'000'000 / c.spacing + 3;
    for (uint64_t start : {0ull, 1ull, 2ull, 32767ull, 32768ull, 65535ull, 12345ull}) {
        std::vector<uint32_t> spacings(readings, c.spacing);
        EXPECT_EQ(clocks_added_up(c.mode, start, spacings), readings * c.spacing)
            << "mode " << c.mode << ", every " << c.spacing << " clocks, from " << start;
    }
}

std::vector<pit_case> cases() {
    std::vector<pit_case> all;
    // One clock (tight reads on a fast machine), odd and even spacings, about 1 ms, the old
    // 27 ms limit of mode 3 on either side, and 50 ms.
    for (int mode : {2, 3})
        for (uint32_t spacing :
             {1u, 2u, 3u, 7u, 100u, 1193u, 1194u, 32767u, 32768u, 32769u, 40000u, 59659u, 65535u})
            all.push_back({mode, spacing});
    return all;
}

INSTANTIATE_TEST_SUITE_P(modes_and_spacings, pit_phase_test, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<pit_case>& info) {
                             return "mode" + std::to_string(info.param.mode) + "_every_" +
                                    std::to_string(info.param.spacing);
                         });

TEST(pit_phase, readings_at_uneven_spacings_add_up_in_both_modes) {
    // Spacings that change from one reading to the next, as a wait's loop meets interrupts.
    std::vector<uint32_t> spacings;
    uint32_t x = 1;
    uint64_t sum = 0;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        uint32_t spacing = 1 + (x >> 8) % 59659;
        if (i % 3) spacing = 1 + spacing % 5;
        spacings.push_back(spacing);
        sum += spacing;
    }
    for (int mode : {2, 3})
        EXPECT_EQ(clocks_added_up(mode, 777, spacings), sum) << "mode " << mode;
}

// An emulated channel 0 on a clock with fractions of a clock (DOSBox's, QEMU's): the count
// rounded down (in mode 3 to an even number, so it reads 0 also at the very end of a half,
// with that half's OUT still), and OUT taken a moment after the count, as an emulator that
// asks its clock twice does.
latched emulated_channel0(int mode, double clocks, double out_later) {
    double place = std::fmod(clocks, pit_period_clocks);
    uint8_t mode_bits = static_cast<uint8_t>(0x30 | mode << 1);
    if (mode == 2) {
        uint16_t count = static_cast<uint16_t>(static_cast<uint32_t>(pit_period_clocks - place));
        return {static_cast<uint8_t>(pit_status_out | mode_bits), count};
    }
    double half = std::fmod(place, pit_period_clocks / 2);
    uint32_t count = static_cast<uint32_t>(pit_period_clocks - 2 * half) & 0x1FFFE;
    double out_place = std::fmod(clocks + out_later, pit_period_clocks);
    bool out = out_place < pit_period_clocks / 2;
    return {static_cast<uint8_t>((out ? pit_status_out : 0) | mode_bits),
            static_cast<uint16_t>(count)};
}

TEST(pit_phase, an_emulated_counter_read_as_the_timer_reads_it_adds_up) {
    for (int mode : {2, 3}) {
        double now = 100.25;
        double start = now;
        uint16_t last = 0;
        uint64_t total = 0;
        uint32_t x = 7;
        for (int i = 0; i < 400000; ++i) {
            // A reading as the timer takes it: OUT alone, then count and OUT, again until
            // the reading is usable; each attempt takes a few clocks.
            latched reading{};
            for (;;) {
                uint8_t before = emulated_channel0(mode, now, 0).status;
                now += 0.4;
                reading = emulated_channel0(mode, now, 0.05);
                now += 1.3;
                if (pit_reading_usable(before, reading.status, reading.count)) break;
            }
            uint16_t phase = pit_phase(reading.status, reading.count);
            if (i) total += static_cast<uint16_t>(phase - last);
            if (!i) start = now - 1.3;
            last = phase;
            x = x * 1103515245u + 12345u;
            now += (x >> 16) % 7 == 0 ? (x >> 8) % 50000 : 0.3 * ((x >> 8) % 4);
        }
        double elapsed = now - 1.3 - start;
        EXPECT_NEAR(static_cast<double>(total), elapsed, 3.0) << "mode " << mode;
    }
}

TEST(pit_phase, modes_6_and_7_count_as_2_and_3) {
    // The status's mode bits read 110 and 111 for modes 2 and 3 on some chips.
    EXPECT_EQ(pit_phase(0xBC, 0xFFFF), 1);      // mode 6, like 2: one clock gone
    EXPECT_EQ(pit_phase(0xBE, 0xFFFE), 1);      // mode 7, like 3: one clock gone
    EXPECT_EQ(pit_phase(0x3E, 0x0000), 0x8000); // OUT low: the second half begins
}

} // namespace
