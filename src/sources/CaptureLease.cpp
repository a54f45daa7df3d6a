/*
 * Adds a sink to a shared capture on construction and removes it by address on destruction.
 */
#include "sources/CaptureLease.h"

namespace kalmo {

CaptureLease::CaptureLease(std::shared_ptr<SharedCapture> capture,
                           std::shared_ptr<CaptureFrameSink> sink)
    : capture_(std::move(capture)), sink_(sink.get()) {
    capture_->addSink(sink);
}

CaptureLease::~CaptureLease() { capture_->removeSink(sink_); }

} // namespace kalmo
