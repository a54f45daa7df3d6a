/*
 * Keeps a numbered copy of the connected displays for lookups by number or by platform screen.
 * refreshScreens() fills two lists in the same order, and both lookups rely on an index meaning
 * the same display in each. The lists are empty until the first refresh, which the constructor
 * does not run.
 */
#include "ui/views/ScreenSelectionManager.h"

#include "ui/views/DisplayNumber.h"

namespace kalmo {

ScreenSelectionManager::ScreenSelectionManager(DisplayList& displays, QObject* parent)
    : QObject(parent), displays_(displays) {
    connect(&displays_, &DisplayList::displaysChanged, this, &ScreenSelectionManager::refreshScreens);
}

void ScreenSelectionManager::refreshScreens() {
    current_ = displays_.displays();
    const std::vector<std::uint32_t> numbers = displayNumbers(current_);
    ScreenOptionList list;
    for (std::size_t i = 0; i < current_.size(); ++i)
        list.push_back(OutputScreenOption{numbers[i], current_[i].name, current_[i].geometry});
    // Both lists are replaced before the signal, so a slot calling display() or idOf() finds them
    // matching.
    availableScreens_ = list;
    emit availableScreensChanged(availableScreens_);
}

std::optional<DisplayInfo> ScreenSelectionManager::display(std::uint32_t id) const {
    for (qsizetype i = 0; i < availableScreens_.size(); ++i)
        if (availableScreens_[i].id == id) return current_[static_cast<std::size_t>(i)];
    return std::nullopt;
}

std::optional<std::uint32_t> ScreenSelectionManager::idOf(const QScreen* screen) const {
    // Keeps a null argument from matching an entry without a screen.
    if (!screen) return std::nullopt;
    for (qsizetype i = 0; i < availableScreens_.size(); ++i)
        if (current_[static_cast<std::size_t>(i)].screen == screen) return availableScreens_[i].id;
    return std::nullopt;
}

} // namespace kalmo
