#include "platform/ndi/Finder.h"

#include "platform/ndi/Library.h"

namespace kalmo::ndi {

std::unique_ptr<Finder> Finder::create(const FinderSettings& settings) {
    if (!isInitialized()) return nullptr;
    return std::unique_ptr<Finder>(new Finder(settings));
}

std::vector<Source> Finder::currentSources() const {
    std::vector<Source> sources;
    // Every source of the loopback network runs on this machine.
    if (!settings_.showLocalSources) return sources;
    for (auto& name : network().sourceNames()) sources.push_back({name, "loopback:" + name});
    return sources;
}

} // namespace kalmo::ndi
