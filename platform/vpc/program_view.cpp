/*
 * Copies the driver's receive head and limit by value; call again for newer ones.
 */
#include "platform/vpc/program_view.h"

#include "com/driver.h"

namespace vpc {

ring_view program_ring() {
    return {driver.rx_head, driver.rx_limit};
}

} // namespace vpc
