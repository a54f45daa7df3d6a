#pragma once

#include "project/SavedInput.h"
#include "project/SavedMIDITrigger.h"
#include "project/SavedMusicPlaylist.h"
#include "project/SavedPIPConfig.h"
#include "project/SavedScene.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kalmo {

// A show file could not be written: a number in it is not finite.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using SavedTriggerMap = std::map<QString, SavedMIDITrigger>;
using SavedTextMap = std::map<QString, QString>;
using SavedFlagMap = std::map<QString, bool>;
using SavedNumberMap = std::map<QString, double>;
using SavedKeyList = std::vector<std::optional<QString>>;

// The whole show as one JSON document. Member names are the field names; maps keyed by
// an output, slot or position number use the number's decimal text, maps keyed by an
// input, scene or track use its key (UUID text). The first nine fields are required,
// every other one may be absent. Keys and enumerated values are kept as texts, exactly
// as read; what a text that finds nothing means is the loader's business.
struct KalmoProjectFile {
    std::int64_t version = 1;
    double defaultFadeDuration = 2.0;
    std::vector<SavedInput> inputs;
    std::optional<QString> previewKey;
    std::optional<QString> programKey;
    SavedTextMap outputRouting;
    SavedTextMap screenAssignments;
    SavedTextMap aspectModes;
    std::vector<QString> mutedKeys;
    SavedTriggerMap midiInputBindings;
    SavedTriggerMap midiActionBindings;
    std::optional<SavedTriggerMap> midiPreviewBindings;
    std::optional<SavedTriggerMap> midiDSK1Bindings;
    std::optional<SavedTriggerMap> midiDSK2Bindings;
    std::optional<std::vector<SavedScene>> scenes;
    std::optional<SavedTriggerMap> midiSceneBindings;
    std::optional<std::vector<SavedPIPConfig>> pictureInPictures;
    std::optional<QString> canvasMode;
    std::optional<QString> frameRate;
    std::optional<QString> dual4KOutputResolution;
    std::optional<SavedTextMap> outputBusSelections;
    std::optional<SavedFlagMap> outputNDIEnabled;
    std::optional<SavedFlagMap> outputOMTEnabled;
    std::optional<SavedKeyList> dskInputKeys;
    std::optional<SavedMIDITrigger> midiFaderBinding;
    std::optional<SavedTriggerMap> midiPIPMixPositionBindings;
    std::optional<SavedTriggerMap> midiPIPToggleBindings;
    std::optional<bool> ndiUseHX;
    std::optional<SavedMusicPlaylist> musicPlaylist;
    std::optional<SavedNumberMap> faderGains;

    bool operator==(const KalmoProjectFile&) const = default;

    // Reads a whole document: UTF-8 JSON whose top level is this record. Unknown members
    // are skipped; anything else that does not fit (not JSON, a required member missing or
    // null, a member of the wrong type, a fraction where an integer belongs) throws
    // DecodeError naming the member, and nothing of the document is used. A document
    // beyond the reader's limits (size, nesting, number of values) throws DecodeError
    // too; reading takes time linear in the document's size.
    static KalmoProjectFile decode(const QByteArray& document);
    // The document as the save writes it: indented, one member per line, member names
    // sorted. Throws EncodeError, naming the member, when a number is not finite.
    QByteArray encodePretty() const;
    // The same document on one line, in declaration order (the blank show's form).
    QByteArray encodeCompact() const;
};

void to_json(Json& j, const KalmoProjectFile& f);
void from_json(const Json& j, KalmoProjectFile& f);

} // namespace kalmo
