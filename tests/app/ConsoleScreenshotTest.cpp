#include "app/ConsoleAssembly.h"
#include "app/KalmoApp.h"
#include "mixer/MixerState.h"
#include "ui/main/BusPane.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PreviewProgramView.h"
#include "ui/strip/AddTile.h"
#include "ui/strip/InputStripView.h"
#include "ui/style/ConsolePalette.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kalmo;

namespace {

bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether a pixel of `colour` lies on the horizontal line through the middle of
// `rect`, within `reach` pixels outside or inside its left edge.
bool edgeHas(const QImage& shot, QRect rect, QColor colour, int reach = 8) {
    const int y = rect.center().y();
    for (int x = rect.left() - reach; x <= rect.left() + reach; ++x)
        if (x >= 0 && x < shot.width() && near(shot.pixelColor(x, y), colour)) return true;
    return false;
}

} // namespace

// The whole console with a few inputs: the monitors show Preview and Program in their
// tally colours with the right pictures, and every input has its tile in the strip.
TEST(ConsoleScreenshot, MonitorsShowPreviewAndProgramInTheirTallyColours) {
    int argc = 1;
    char name[] = "kalmo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KalmoApp kalmo(app);
    assembleConsole(kalmo);
    kalmo.show();
    MainWindow& window = kalmo.mainWindow();
    window.resize(1600, 1000);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage still(320, 180, QImage::Format_RGB32);
    still.fill(QColor(255, 255, 0));
    const QString stillPath = dir.filePath(QStringLiteral("yellow.png"));
    ASSERT_TRUE(still.save(stillPath));

    MixerState& mixer = kalmo.mixer();
    addColorCard(mixer, QColor(0, 0, 255));
    ASSERT_FALSE(addImageFile(mixer, stillPath).has_value());
    addColorCard(mixer, QColor(255, 0, 255));
    ASSERT_EQ(mixer.inputs().size(), 3u);

    // The still goes to Program, the blue card stays on Preview.
    mixer.setPreviewInputID(mixer.inputs()[1]->id());
    mixer.cut();
    mixer.setPreviewInputID(mixer.inputs()[0]->id());
    QTest::qWait(600);

    auto* monitors = kalmo.contentView()->findChild<PreviewProgramView*>();
    ASSERT_TRUE(monitors);
    auto* strip = kalmo.contentView()->findChild<InputStripView*>();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->tiles().size(), 3u);

    const QImage shot = window.grab().toImage();
    const auto rectOf = [&](BusPane* pane) {
        const QRect r = pane->pictureRect();
        return QRect(pane->mapTo(&window, r.topLeft()), r.size());
    };
    const QRect preview = rectOf(monitors->previewPane());
    const QRect program = rectOf(monitors->programPane());
    ASSERT_FALSE(preview.isEmpty());
    ASSERT_FALSE(program.isEmpty());

    EXPECT_TRUE(edgeHas(shot, preview, ConsolePalette::previewGreen())) << "Preview is framed in green";
    EXPECT_TRUE(edgeHas(shot, program, ConsolePalette::programRed())) << "Program is framed in red";
    EXPECT_FALSE(edgeHas(shot, preview, ConsolePalette::programRed()));
    EXPECT_TRUE(near(shot.pixelColor(preview.center()), QColor(0, 0, 255)))
        << "Preview shows the blue card: " << shot.pixelColor(preview.center()).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(program.center()), QColor(255, 255, 0)))
        << "Program shows the yellow still: " << shot.pixelColor(program.center()).name().toStdString();
}
