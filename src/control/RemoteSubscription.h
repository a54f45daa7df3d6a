#pragma once

#include <memory>

namespace kalmo {

// Keeps a change observation alive; dropping it ends the observation.
using RemoteSubscription = std::shared_ptr<void>;

} // namespace kalmo
