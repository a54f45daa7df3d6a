/*
 * Turns the show record into JSON text and back. Writing runs from either encode method through
 * encoded(), which has to_json build the tree and then refuses a number that is not finite, before
 * the tree is dumped to bytes. Reading checks the size, parses within limits, and then has
 * from_json fill a fresh record. The member names are spelled out in both to_json and from_json,
 * so a new or renamed field has to change in the two together, or a saved show loses it on recall.
 */
#include "project/KalmoProjectFile.h"

#include "project/BoundedJsonReader.h"
#include "project/ProjectCoding.h"
#include "project/ProjectLimits.h"

namespace kalmo {

using namespace projectcoding;

namespace {

// An empty optional leaves its member out of the object instead of writing null. The branch is
// chosen at compile time, so a type has to fit just its own one; QString goes into the tree as
// UTF-8 text.
template <typename T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, QString>)
        j[key] = value->toStdString();
    else
        j[key] = *value;
}

// Absent and empty stay distinct: no map writes no member, while an engaged but empty map writes
// {}, which optionalMap reads back as an engaged empty map.
template <typename T>
void putOptionalMap(Json& j, const char* key, const std::optional<std::map<QString, T>>& value) {
    if (value) j[key] = encodeMap(*value);
}

Json encoded(const KalmoProjectFile& file) {
    Json j = file;
    // This has to come before the dump: the JSON library writes NaN and infinity as null without
    // an error, and a null in a required member such as defaultFadeDuration would make the saved
    // file unreadable. An infinite gain under the key A in faderGains is reported as faderGains.A.
    if (auto where = firstNonFiniteNumber(j))
        throw EncodeError("\"" + *where + "\": a number that is not finite cannot be written");
    return j;
}

} // namespace

void to_json(Json& j, const KalmoProjectFile& f) {
    j = Json::object();
    j["version"] = f.version;
    j["defaultFadeDuration"] = f.defaultFadeDuration;
    j["inputs"] = encodeList(f.inputs);
    putOptional(j, "previewKey", f.previewKey);
    putOptional(j, "programKey", f.programKey);
    j["outputRouting"] = encodeMap(f.outputRouting);
    j["screenAssignments"] = encodeMap(f.screenAssignments);
    j["aspectModes"] = encodeMap(f.aspectModes);
    j["mutedKeys"] = encodeList(f.mutedKeys);
    j["midiInputBindings"] = encodeMap(f.midiInputBindings);
    j["midiActionBindings"] = encodeMap(f.midiActionBindings);
    putOptionalMap(j, "midiPreviewBindings", f.midiPreviewBindings);
    putOptionalMap(j, "midiDSK1Bindings", f.midiDSK1Bindings);
    putOptionalMap(j, "midiDSK2Bindings", f.midiDSK2Bindings);
    if (f.scenes) j["scenes"] = encodeList(*f.scenes);
    putOptionalMap(j, "midiSceneBindings", f.midiSceneBindings);
    if (f.pictureInPictures) j["pictureInPictures"] = encodeList(*f.pictureInPictures);
    putOptional(j, "canvasMode", f.canvasMode);
    putOptional(j, "frameRate", f.frameRate);
    putOptional(j, "dual4KOutputResolution", f.dual4KOutputResolution);
    putOptionalMap(j, "outputBusSelections", f.outputBusSelections);
    putOptionalMap(j, "outputNDIEnabled", f.outputNDIEnabled);
    putOptionalMap(j, "outputOMTEnabled", f.outputOMTEnabled);
    if (f.dskInputKeys) j["dskInputKeys"] = encodeOptionalTexts(*f.dskInputKeys);
    putOptional(j, "midiFaderBinding", f.midiFaderBinding);
    putOptionalMap(j, "midiPIPMixPositionBindings", f.midiPIPMixPositionBindings);
    putOptionalMap(j, "midiPIPToggleBindings", f.midiPIPToggleBindings);
    putOptional(j, "ndiUseHX", f.ndiUseHX);
    putOptional(j, "musicPlaylist", f.musicPlaylist);
    putOptionalMap(j, "faderGains", f.faderGains);
}

// Everything is read into a local record that replaces f in the last statement, so a throw from
// any member leaves f as it was.
void from_json(const Json& j, KalmoProjectFile& f) {
    using namespace coding;
    if (!j.is_object()) throw DecodeError("the document is not a JSON object");
    KalmoProjectFile out;
    out.version = requireInt64(j, "version");
    out.defaultFadeDuration = requireDouble(j, "defaultFadeDuration");
    out.inputs = decodeList<SavedInput>(require(j, "inputs"), "inputs");
    out.previewKey = optionalString(j, "previewKey");
    out.programKey = optionalString(j, "programKey");
    out.outputRouting = decodeMap<QString>(require(j, "outputRouting"), "outputRouting");
    out.screenAssignments = decodeMap<QString>(require(j, "screenAssignments"), "screenAssignments");
    out.aspectModes = decodeMap<QString>(require(j, "aspectModes"), "aspectModes");
    out.mutedKeys = decodeList<QString>(require(j, "mutedKeys"), "mutedKeys");
    out.midiInputBindings = decodeMap<SavedMIDITrigger>(require(j, "midiInputBindings"), "midiInputBindings");
    out.midiActionBindings = decodeMap<SavedMIDITrigger>(require(j, "midiActionBindings"), "midiActionBindings");
    out.midiPreviewBindings = optionalMap<SavedMIDITrigger>(j, "midiPreviewBindings");
    out.midiDSK1Bindings = optionalMap<SavedMIDITrigger>(j, "midiDSK1Bindings");
    out.midiDSK2Bindings = optionalMap<SavedMIDITrigger>(j, "midiDSK2Bindings");
    out.scenes = optionalList<SavedScene>(j, "scenes");
    out.midiSceneBindings = optionalMap<SavedMIDITrigger>(j, "midiSceneBindings");
    out.pictureInPictures = optionalList<SavedPIPConfig>(j, "pictureInPictures");
    out.canvasMode = optionalString(j, "canvasMode");
    out.frameRate = optionalString(j, "frameRate");
    out.dual4KOutputResolution = optionalString(j, "dual4KOutputResolution");
    out.outputBusSelections = optionalMap<QString>(j, "outputBusSelections");
    out.outputNDIEnabled = optionalMap<bool>(j, "outputNDIEnabled");
    out.outputOMTEnabled = optionalMap<bool>(j, "outputOMTEnabled");
    if (const Json* v = optional(j, "dskInputKeys")) out.dskInputKeys = decodeOptionalTexts(*v, "dskInputKeys");
    // The trigger's own from_json gets just the value, not the name it was stored under, so within
    // puts that name in front of its error.
    if (const Json* v = optional(j, "midiFaderBinding"))
        out.midiFaderBinding = within("midiFaderBinding", [&] { return v->get<SavedMIDITrigger>(); });
    out.midiPIPMixPositionBindings = optionalMap<SavedMIDITrigger>(j, "midiPIPMixPositionBindings");
    out.midiPIPToggleBindings = optionalMap<SavedMIDITrigger>(j, "midiPIPToggleBindings");
    out.ndiUseHX = optionalBool(j, "ndiUseHX");
    if (const Json* v = optional(j, "musicPlaylist"))
        out.musicPlaylist = within("musicPlaylist", [&] { return v->get<SavedMusicPlaylist>(); });
    out.faderGains = optionalMap<double>(j, "faderGains");
    f = std::move(out);
}

KalmoProjectFile KalmoProjectFile::decode(const QByteArray& document) {
    // Checked before parsing, so an oversized document costs no parsing work. A document of
    // exactly maxDocumentBytes still passes.
    if (document.size() > projectlimits::maxDocumentBytes)
        throw DecodeError("the document is larger than " + std::to_string(projectlimits::maxDocumentBytes) + " bytes");
    // Not JSON, nested too deep, too many values, or a number beyond what a double holds.
    const Json j = BoundedJsonReader::read(document.constBegin(), document.constEnd(),
                                           {projectlimits::maxNesting, projectlimits::maxValues});
    // Exceptions of the JSON library raised during the conversion become DecodeError here, so
    // callers have one type to catch for it. The reader's call stands outside this block, and what
    // it throws passes through unchanged.
    try {
        return j.get<KalmoProjectFile>();
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
}

QByteArray KalmoProjectFile::encodePretty() const {
    // The plain JSON type keeps its members sorted by name.
    const nlohmann::json sorted(encoded(*this));
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, where the
    // library's default would throw. The false argument keeps non-ASCII text as it is instead of
    // escaping it.
    const std::string text = sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray KalmoProjectFile::encodeCompact() const {
    const std::string text = encoded(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace kalmo
