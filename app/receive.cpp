// Received bytes from the ring to standard output.
#include "app/receive.h"

#include "com/rx.h"

void show_received_all() {
    while (com_has_data())
        console_put(com_get_byte());
}

void show_received_until_key() {
    // The keyboard comes first: a waiting key is served before the next byte is shown.
    while (com_has_data() && !key_ready())
        console_put(com_get_byte());
}
