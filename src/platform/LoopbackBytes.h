#pragma once

#include "core/HugePageAllocator.h"

#include <cstddef>
#include <vector>

namespace kalmo {

// The bytes a loopback packet carries: a picture's lie on huge pages.
using LoopbackBytes = std::vector<std::byte, HugePageAllocator<std::byte>>;

} // namespace kalmo
