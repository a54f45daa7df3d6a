#pragma once

#include "platform/LoopbackNetwork.h"

#include <string>
#include <vector>

// Finding OMT sources. The layer needs no start-up call.
namespace kalmo::omt {

// The addresses "MACHINE (name)" of the sources found now, oldest first.
std::vector<std::string> discoveryAddresses();

// "MACHINE (name)", the address under which a sender of `name` is found.
std::string fullAddress(const std::string& name);

// The network the layer runs on.
LoopbackNetwork& network();

} // namespace kalmo::omt
