// The time a machine keeps step with when a person, not a test, is at the keyboard: the
// host's. The model never reads a host clock or sleeps itself; it asks the clock it is given.
#pragma once

#include "platform/vpc/vtime.h"

namespace vpc {

class clock {
  public:
    virtual ~clock() = default;
    // The time now, on the machine's scale.
    virtual vtime now() = 0;
    // The host's turn: what its lines hold for the far end goes out, and, nothing being due
    // before `until` (never: nothing at all), the host sleeps until then, or less when a
    // key, a line or a signal brings something in. A time already past only looks. True
    // when something came in.
    virtual bool wait_until(vtime until) = 0;
};

} // namespace vpc
