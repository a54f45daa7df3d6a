/*
 * Works out which items the top bar shows for a state, and holds the captions and fixed widths of
 * its console buttons. TopBarView makes its widgets once, in the order of the button table, and
 * uses the item list just to show or hide them. The two orders must therefore agree, or the list
 * would not match what is on screen.
 */
#include "ui/main/TopBarLayout.h"

namespace kalmo {

std::vector<TopBarItem> topBarItems(const TopBarState& state) {
    std::vector<TopBarItem> items{TopBarItem::wordmark, TopBarItem::spacer, TopBarItem::oscStatus,
                                  TopBarItem::canvasModePicker, TopBarItem::frameRatePicker};
    if (state.canvasMode == CanvasMode::dual4k) items.push_back(TopBarItem::backgroundLoop);
    for (TopBarItem i : {TopBarItem::outputs, TopBarItem::saveRecall, TopBarItem::pip, TopBarItem::midi,
                         TopBarItem::audio, TopBarItem::mixer, TopBarItem::syncTest, TopBarItem::ptz,
                         TopBarItem::pipMix, TopBarItem::music})
        items.push_back(i);
    if (state.musicPlaying) items.push_back(TopBarItem::musicVolume);
    items.push_back(TopBarItem::lowerThirds);
    items.push_back(TopBarItem::help);
    return items;
}

const std::vector<TopBarButton>& topBarButtons() {
    // The captions also serve as keys: TopBarView finds "PIP Mix" and "Music" by title with at(),
    // which throws if they are missing, and tells Save from Recall by caption.
    static const std::vector<TopBarButton> buttons{
        {TopBarItem::outputs, {QStringLiteral("Outputs"), 90}},
        {TopBarItem::saveRecall, {QStringLiteral("Save"), 76}},
        {TopBarItem::saveRecall, {QStringLiteral("Recall"), 76}},
        {TopBarItem::pip, {QStringLiteral("PIP"), 70}},
        {TopBarItem::midi, {QStringLiteral("MIDI"), 76}},
        {TopBarItem::audio, {QStringLiteral("Audio"), 90}},
        {TopBarItem::mixer, {QStringLiteral("Mixer"), 76}},
        {TopBarItem::syncTest, {QStringLiteral("Sync Test"), 90}},
        {TopBarItem::ptz, {QStringLiteral("PTZ"), 70}},
        {TopBarItem::pipMix, {QStringLiteral("PIP Mix"), 84}},
        {TopBarItem::music, {QStringLiteral("Music"), 76}},
        {TopBarItem::lowerThirds, {QStringLiteral("Lower 3rds"), 96}},
        {TopBarItem::help, {QStringLiteral("Help"), 70}},
    };
    return buttons;
}

} // namespace kalmo
