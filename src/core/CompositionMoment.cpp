/*
 * Keeps the current moment per thread; each object saves the value it replaces, so nested objects
 * must end in reverse order.
 */
#include "core/CompositionMoment.h"

namespace kalmo {

namespace {
thread_local std::optional<double> moment;
} // namespace

CompositionMoment::CompositionMoment(double at) : previous_(moment) { moment = at; }

CompositionMoment::~CompositionMoment() { moment = previous_; }

std::optional<double> CompositionMoment::current() { return moment; }

} // namespace kalmo
