#pragma once

#include "platform/LoopbackNetwork.h"

#include <string>

// Start-up and shut-down of the NDI layer. Every initialize() is matched by one
// destroy(); the layer works while at least one initialize() is unmatched. Sources live
// on an in-process network: what a sender of this process publishes, a finder of this
// process lists and a receiver of this process receives.
namespace kalmo::ndi {

// True when the layer can be used.
bool initialize();
void destroy();
bool isInitialized();

// The machine part of every full source name.
std::string machineName();
// "MACHINE (name)", the full name under which a sender of `name` is found.
std::string fullSourceName(const std::string& name);

// The network the layer runs on.
LoopbackNetwork& network();

} // namespace kalmo::ndi
