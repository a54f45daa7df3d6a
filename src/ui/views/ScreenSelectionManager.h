#pragma once

#include "ui/views/DisplayList.h"
#include "ui/views/OutputScreenOption.h"

#include <QList>
#include <QObject>
#include <optional>
#include <vector>

namespace kalmo {

using ScreenOptionList = QList<OutputScreenOption>;

// The displays outputs can be shown on, each with its stable number. The list is
// refreshed whenever a display is plugged in or out or changes, and on request;
// every refresh publishes it, changed or not. Main thread.
class ScreenSelectionManager : public QObject {
    Q_OBJECT
public:
    explicit ScreenSelectionManager(DisplayList& displays, QObject* parent = nullptr);

    const ScreenOptionList& availableScreens() const { return availableScreens_; }
    void refreshScreens();

    // The connected display with this number, none when it is not connected.
    std::optional<DisplayInfo> display(std::uint32_t id) const;
    // The number of the display a platform screen belongs to.
    std::optional<std::uint32_t> idOf(const QScreen* screen) const;

signals:
    void availableScreensChanged(const kalmo::ScreenOptionList& screens);

private:
    DisplayList& displays_;
    ScreenOptionList availableScreens_;
    std::vector<DisplayInfo> current_;
};

} // namespace kalmo
