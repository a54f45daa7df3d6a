#pragma once

#include "mixer/MixerState.h"
#include "render/NDIOutputBroadcaster.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QString>
#include <optional>
#include <vector>

namespace kalmo {

class MixerState;

// What the outputs settings show and store, as plain functions the widgets call. An
// absent entry reads as the default: no display, content Program, not published.

// The output's switch in a map of NDI or OMT switches; absent reads as off.
bool outputFlag(const OutputFlagMap& flags, qint64 output);
// The map with the switch stored under the output; off is stored too, not removed.
OutputFlagMap withOutputFlag(OutputFlagMap flags, qint64 output, bool on);
OutputContentMode outputContentMode(const MixerState& mixer, qint64 output);
void setOutputContentMode(MixerState& mixer, qint64 output, OutputContentMode mode);
void setOutputNDIEnabled(MixerState& mixer, qint64 output, bool on);
void setOutputOMTEnabled(MixerState& mixer, qint64 output, bool on);
void setOutputMultiviewer(MixerState& mixer, qint64 output, const MultiviewerConfig& config);

// The display menu's face: "tv.fill" and "Screen" while the output has a display (also
// one that is unplugged now), "tv" and "Off" while it has none.
struct DisplayMenuFace {
    QString symbol;
    QString title;
    bool operator==(const DisplayMenuFace&) const = default;
};
DisplayMenuFace displayMenuFace(const ScreenAssignment& assignment, qint64 output);

// One entry of the display menu: "None", one per display in list order, and "No
// displays found" (inert) when there are none. An unplugged display checks nothing.
struct DisplayMenuItem {
    QString title;
    std::optional<OutputScreenOption> screen;  // none for "None" and the inert line
    bool checked = false;
    bool enabled = true;
    bool operator==(const DisplayMenuItem&) const = default;
};
std::vector<DisplayMenuItem> displayMenuItems(const ScreenOptionList& screens, const ScreenAssignment& assignment,
                                              qint64 output);

// A card without a display is drawn at half opacity, whatever else the output does.
double outputCardOpacity(const ScreenAssignment& assignment, qint64 output);

// The captions under a published output, naming the network source.
QString ndiCaption(qint64 output);
QString omtCaption(qint64 output);

// What the NDI or OMT caption of a switched-on output says now: the source it is
// published as or, while the output clock cannot start that sender, the failure, so
// an output that is not on the network never reads as broadcasting.
struct PublishCaption {
    QString text;
    bool failed = false;
    bool operator==(const PublishCaption&) const = default;
};
PublishCaption ndiPublishCaption(qint64 output, const OutputTextMap& senderFailures);
PublishCaption omtPublishCaption(qint64 output, const OutputTextMap& senderFailures);

// The warning under the codec row: only while NDI HX is chosen and some output fell
// back to full bandwidth; it shows the reason of the lowest-numbered such output.
std::optional<QString> hxWarningText(bool ndiUseHX, const OutputTextMap& fallbackReasons);

} // namespace kalmo
