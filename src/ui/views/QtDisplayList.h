#pragma once

#include "ui/views/DisplayList.h"

namespace kalmo {

// The displays of the running application (QGuiApplication::screens()), followed as
// they come, go and change their geometry.
class QtDisplayList : public DisplayList {
    Q_OBJECT
public:
    explicit QtDisplayList(QObject* parent = nullptr);
    std::vector<DisplayInfo> displays() const override;

private:
    void watch(QScreen* screen);
};

} // namespace kalmo
