#pragma once

#include "mixer/MixerFakes.h"
#include "ui/ViewsFakes.h"
#include "ui/views/OutputWindowController.h"
#include "ui/views/ScreenSelectionManager.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

namespace kalmo::test {

// A mixer on virtual time beside two fake displays "D" and "E", a screen list and an
// output window controller that opens fake windows.
class OutputsFixture : public MixerFixture {
protected:
    OutputsFixture() {
        displays.set({{"D", "m", "1", QRect(0, 0, 1920, 1080), {}},
                      {"E", "m", "2", QRect(1920, 0, 1920, 1080), {}}});
        D = screens.availableScreens()[0].id;
        E = screens.availableScreens()[1].id;
        controller.configure(&factory);
    }
    // The outputs with an open fake window, and the display each is on.
    std::map<qint64, QString> openWindows() const {
        std::map<qint64, QString> out;
        for (const auto& log : factory.opened)
            if (!log->closed) out[log->output] = log->display;
        return out;
    }

    FakeDisplayList displays;
    ScreenSelectionManager screens{displays};
    FakeWindowFactory factory;
    OutputWindowController controller{scheduler, screens};
    std::uint32_t D = 0, E = 0;
};

// A menu's entries as text; "---" for a separator, "[x] " before a checked entry and
// "(off) " before a disabled one.
inline QStringList menuLines(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("---");
            continue;
        }
        QString line = a->text();
        if (a->isChecked()) line.prepend(QStringLiteral("[x] "));
        if (!a->isEnabled()) line.prepend(QStringLiteral("(off) "));
        out << line;
    }
    return out;
}

// The menu's action titled `title`; fails the test when there is none.
inline QAction* menuAction(const QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == title) return a;
    ADD_FAILURE() << "no menu entry " << title.toStdString();
    return nullptr;
}

} // namespace kalmo::test
