#pragma once

#include "model/Coding.h"

#include <cstddef>

namespace kalmo {

// Reads one JSON document from outside into a Json value, in time and memory linear in
// its size, within stated limits:
// - values nest at most `maxDepth` deep (the top level is depth 1), so neither reading
//   nor copying nor destroying a value can run the stack out;
// - the document holds at most `maxValues` values (every member, element and the top
//   level count once), so its memory stays a small multiple of its size;
// - members are appended as read, never searched for while reading; an object that
//   names one member twice keeps the last value under that name;
// - a number beyond a double's range is refused; an integer beyond 64 bits is read as
//   the nearest double (a reader that wants an integer refuses it).
// Anything beyond a limit, and anything that is not JSON, throws DecodeError; nothing
// read up to then is kept.
class BoundedJsonReader {
public:
    struct Limits {
        int maxDepth = 0;
        std::size_t maxValues = 0;
    };

    static Json read(const char* first, const char* last, const Limits& limits);
};

} // namespace kalmo
