/*
 * Drains waiting events into one batch, stopping early on an empty or failed input.
 */
#include "midi/MIDIInputBatch.h"

namespace kalmo {

MIDIInputBatch MIDIInputBatch::read(const ReadOne& readOne, std::size_t limit) {
    MIDIInputBatch batch;
    for (std::size_t n = 0; n < limit; ++n) {
        switch (readOne(batch.packets)) {
        case Read::message:
        case Read::other:
        case Read::overrun: break;
        case Read::setupChange: batch.setupChanged = true; break;
        case Read::none: return batch;
        case Read::failed: batch.failed = true; return batch;
        }
    }
    // Reached only after `limit` reads, even if the last of them emptied the input.
    batch.full = true;
    return batch;
}

} // namespace kalmo
