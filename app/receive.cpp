// Received bytes from the ring to standard output: the ring's runs of unread bytes handed
// over whole (a block copy when standard output is redirected, one DOS write on a device).
#include "app/receive.h"

#include "com/rx.h"

// The interactive loop looks at the keyboard before every run it writes. On a device (the
// screen) a run is one byte, so between a key becoming ready and its handling at most the
// byte in hand is written; redirected, a run is a block copy of up to this many bytes.
// No run is longer: the ring gets its room back a block at a time, so a full ring (after a
// long pause) takes new bytes again after one block, not only once all of it is written.
static const uint16_t longest_run = 512;

// The keyboard comes first, but not at the price of received bytes: keys that come as fast
// as the line (a paste, keys piped in) would keep the loop from writing anything, and the
// ring would overflow. While the ring holds more than this, its bytes are written before a
// waiting key is served; a key then waits for the bytes beyond the mark (about as many as
// came in while the last key went out), and the other half of the ring takes what comes
// while the screen catches up.
static const uint16_t high_water = rx_ring_size / 2;

// The one drain: the ring's runs, at most `longest` bytes each, until the ring is empty or,
// with stop_at_key, a key waits while the ring is no more than half full.
static void show_received(bool stop_at_key, uint16_t longest) {
    const uint8_t* bytes;
    while (uint16_t n = com_run(&bytes)) {
        if (n > longest) n = longest;
        if (stop_at_key) {
            uint16_t pending = com_pending();
            if (pending <= high_water && key_ready()) return;
            // Past the mark, no further than back to it: the waiting key goes next.
            if (pending > high_water && n > pending - high_water) n = pending - high_water;
        }
        console_write(bytes, n);
        com_skip(n);
    }
}

void show_received_all() {
    show_received(false, longest_run);
}

void show_received_until_key() {
    show_received(true, console_is_device() ? 1 : longest_run);
}
