// The virtual PC's hints (platform/vpc/hints.h) in words, for standard error.
#pragma once

#include <string>

#include "platform/vpc/hints.h"

namespace host {

std::string hint_text(const vpc::hint& h);

} // namespace host
