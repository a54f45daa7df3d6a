/*
 * Turns the per-output maps and the screen assignment into what the output cards show, and writes
 * edits back to the mixer state. The setters copy a whole map, change one output's entry and hand
 * the map to the mixer's own setter, so other outputs keep their entries. The display, caption and
 * warning functions only compute a result from their arguments.
 */
#include "ui/outputs/OutputSettingsRules.h"

#include "mixer/MixerState.h"

namespace kalmo {

bool outputFlag(const OutputFlagMap& flags, qint64 output) {
    const auto it = flags.find(output);
    return it != flags.end() && it->second;
}

// The map comes by value, so the caller's own is unchanged until the result is stored.
OutputFlagMap withOutputFlag(OutputFlagMap flags, qint64 output, bool on) {
    flags[output] = on;
    return flags;
}

OutputContentMode outputContentMode(const MixerState& mixer, qint64 output) {
    const auto& modes = mixer.outputContentModes();
    const auto it = modes.find(output);
    return it == modes.end() ? OutputContentMode::program : it->second;
}

void setOutputContentMode(MixerState& mixer, qint64 output, OutputContentMode mode) {
    ContentModeMap modes = mixer.outputContentModes();
    modes[output] = mode;
    mixer.setOutputContentModes(modes);
}

void setOutputNDIEnabled(MixerState& mixer, qint64 output, bool on) {
    mixer.setOutputNDIEnabled(withOutputFlag(mixer.outputNDIEnabled(), output, on));
}

void setOutputOMTEnabled(MixerState& mixer, qint64 output, bool on) {
    mixer.setOutputOMTEnabled(withOutputFlag(mixer.outputOMTEnabled(), output, on));
}

void setOutputMultiviewer(MixerState& mixer, qint64 output, const MultiviewerConfig& config) {
    MultiviewerMap configs = mixer.multiviewerConfigs();
    configs[output] = config;
    mixer.setMultiviewerConfigs(configs);
}

DisplayMenuFace displayMenuFace(const ScreenAssignment& assignment, qint64 output) {
    if (assignment.count(output)) return {QStringLiteral("tv.fill"), QStringLiteral("Screen")};
    return {QStringLiteral("tv"), QStringLiteral("Off")};
}

// With displays A and B and the output on B, this gives "None", A and a checked B. If the output
// is on an unplugged C, nothing is checked, not even "None", because the assignment still exists.
// With no displays and no assignment, a checked "None" is followed by the inert line.
std::vector<DisplayMenuItem> displayMenuItems(const ScreenOptionList& screens, const ScreenAssignment& assignment,
                                              qint64 output) {
    const auto assigned = assignment.find(output);
    const bool hasDisplay = assigned != assignment.end();
    std::vector<DisplayMenuItem> items;
    items.push_back({QStringLiteral("None"), std::nullopt, !hasDisplay, true});
    for (const OutputScreenOption& screen : screens)
        items.push_back({screen.name, screen, hasDisplay && assigned->second == screen.id, true});
    if (screens.isEmpty()) items.push_back({QStringLiteral("No displays found"), std::nullopt, false, false});
    return items;
}

double outputCardOpacity(const ScreenAssignment& assignment, qint64 output) {
    return assignment.count(output) ? 1.0 : 0.5;
}

QString ndiCaption(qint64 output) {
    return QStringLiteral("Broadcasting as NDI source \u201CKalmo Output %1\u201D").arg(output);
}

QString omtCaption(qint64 output) {
    return QStringLiteral("Broadcasting as OMT source \u201CKalmo Output %1\u201D").arg(output);
}

namespace {
// An output has a single failure text that may cover both senders, so this looks for the sender's
// own phrase inside it instead of testing for equality. Only that phrase is shown. An entry
// without it leaves the broadcasting caption.
PublishCaption publishCaption(QString caption, const QString& failureText, qint64 output,
                              const OutputTextMap& senderFailures) {
    const auto it = senderFailures.find(output);
    if (it != senderFailures.end() && it->second.contains(failureText)) return {failureText, true};
    return {std::move(caption), false};
}
} // namespace

PublishCaption ndiPublishCaption(qint64 output, const OutputTextMap& senderFailures) {
    return publishCaption(ndiCaption(output), NDIOutputBroadcaster::ndiStartFailedText, output, senderFailures);
}

PublishCaption omtPublishCaption(qint64 output, const OutputTextMap& senderFailures) {
    return publishCaption(omtCaption(output), NDIOutputBroadcaster::omtStartFailedText, output, senderFailures);
}

// Reasons still in the map are ignored while full bandwidth is chosen. When several outputs fell
// back, one reason is shown, not a list.
std::optional<QString> hxWarningText(bool ndiUseHX, const OutputTextMap& fallbackReasons) {
    if (!ndiUseHX || fallbackReasons.empty()) return std::nullopt;
    return QStringLiteral("\u26A0\uFE0F ") + fallbackReasons.begin()->second;
}

} // namespace kalmo
