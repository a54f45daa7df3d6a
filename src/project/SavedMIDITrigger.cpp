/*
 * Writes one MIDI binding as a JSON object and reads it back under the same three keys.
 */
#include "project/SavedMIDITrigger.h"

namespace kalmo {

void to_json(Json& j, const SavedMIDITrigger& t) {
    j = Json::object();
    j["kind"] = t.kind.toStdString();
    j["channel"] = t.channel;
    j["number"] = t.number;
}

void from_json(const Json& j, SavedMIDITrigger& t) {
    using namespace coding;
    // A throwing read leaves t untouched.
    SavedMIDITrigger out;
    out.kind = requireString(j, "kind");
    out.channel = requireInt64(j, "channel");
    out.number = requireInt64(j, "number");
    t = out;
}

} // namespace kalmo
