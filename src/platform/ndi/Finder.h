#pragma once

#include "platform/ndi/Types.h"

#include <memory>
#include <vector>

namespace kalmo::ndi {

// Lists the sources on the network.
class Finder {
public:
    // Null when the layer is not initialised.
    static std::unique_ptr<Finder> create(const FinderSettings& settings);

    // The sources found now, in the order they appeared; empty when there is none.
    std::vector<Source> currentSources() const;

private:
    explicit Finder(FinderSettings settings) : settings_(std::move(settings)) {}
    FinderSettings settings_;
};

} // namespace kalmo::ndi
