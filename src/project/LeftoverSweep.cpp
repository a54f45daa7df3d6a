#include "project/LeftoverSweep.h"

#include <stop_token>

namespace kalmo {

LeftoverSweep::LeftoverSweep(ProjectLeftovers leftovers)
    // The work keeps its own copy of the folders' names: it may outlive this object.
    : worker_("kalmo.project.s", "ProjectManager", QStringLiteral("the sweep of what earlier runs left"),
              [leftovers = std::move(leftovers)](std::stop_token stop) { leftovers.sweep(stop); }) {}

} // namespace kalmo
