#pragma once

#include "midi/MIDIMessage.h"

#include <cstddef>
#include <functional>

namespace kalmo {

// One turn of a MIDI receive thread: the events waiting on the input, read one at a time
// until none is left or `limit` events have been read. A stream of events is therefore
// handed on in packet lists of bounded size, and the thread comes back between them
// (to be stopped, to deliver) however fast the events arrive.
struct MIDIInputBatch {
    static constexpr std::size_t maxEvents = 64;

    // What one read found.
    enum class Read {
        message,      // a note or controller message, appended to the packets
        setupChange,  // a device or port came or went
        other,        // an event that carries nothing for us
        overrun,      // events were lost before this read; more may follow
        none,         // nothing is waiting
        failed,       // the input cannot be read
    };
    // Reads one event without waiting; appends the bytes of a message to `packets`.
    using ReadOne = std::function<Read(MIDIPacketList& packets)>;

    static MIDIInputBatch read(const ReadOne& readOne, std::size_t limit = maxEvents);

    MIDIPacketList packets;
    bool setupChanged = false;
    bool failed = false;
    // The batch stopped at its limit: more events may be waiting.
    bool full = false;
};

} // namespace kalmo
