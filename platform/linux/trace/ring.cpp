// The program's receive ring seen from outside: the two words of the driver the trace
// needs to tell a dropped byte from a kept one. Read only, and only between runs of the
// receive handler (which alone writes them); the program is none the wiser.
#include "com/driver.h"
#include "platform/linux/trace/trace.h"

namespace host {

ring_view program_ring() {
    return {driver.rx_head, driver.rx_limit};
}

} // namespace host
