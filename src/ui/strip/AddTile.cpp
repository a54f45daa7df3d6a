/*
 * Paints the strip's add tiles from one fixed table and builds the inputs for video files, image
 * files and colour cards. Each builder wraps its source in an AnyInputSource and appends it to the
 * mixer. Images and cards are in the show when the call returns; a video is appended later, from
 * the callback given to VideoFileVerdict. The tiles do not call the builders themselves.
 */
#include "ui/strip/AddTile.h"

#include "core/Scheduler.h"
#include "mixer/MixerState.h"
#include "sources/MediaFileInput.h"
#include "sources/StillImageInput.h"
#include "ui/strip/StripSymbol.h"
#include "ui/strip/VideoFileVerdict.h"
#include "ui/style/ConsoleFont.h"
#include "ui/style/ConsolePalette.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <array>

namespace kalmo {

namespace {

// Looked up by the numeric value of the kind, so the rows must stay in the order of AddTileKind:
// audio is 4 and has to be the fifth row.
constexpr std::array<AddTileInfo, addTileCount> infos{{
    {AddTileKind::input, "camera.badge.ellipsis", "Add camera / NDI", "input-strip-add-input"},
    {AddTileKind::mediaFile, "plus", "Add video", "input-strip-add-media"},
    {AddTileKind::image, "photo.badge.plus", "Add image", "input-strip-add-image"},
    {AddTileKind::colorCard, "rectangle.fill.badge.plus", "Color Card", "input-strip-add-color"},
    {AddTileKind::audio, "waveform.badge.plus", "Add audio", "input-strip-add-audio"},
}};
} // namespace

const AddTileInfo& addTileInfo(AddTileKind kind) { return infos[std::size_t(kind)]; }
// The index must lie in 0 to addTileCount - 1; this one returns a copy of the row.
AddTileInfo addTileInfoAt(int index) { return infos[std::size_t(index)]; }

void addVideoFile(const InputStripEnvironment& env, const QString& path, QObject* context,
                  const std::function<void(const QString& why)>& refused) {
    std::shared_ptr<MediaFileInput> input;
    // The environment's own opener wins over the scheduler. With neither, or when opening gives
    // null, nothing is added and `refused` is not called.
    if (env.openMediaFile)
        input = env.openMediaFile(path);
    else if (env.scheduler)
        input = MediaFileInput::open(path, *env.scheduler, env.audioEngine);
    if (!input) return;
    // The verdict can come after this call has returned, so the callback captures the mixer
    // pointer, the path and `refused` by value rather than the `env` reference. The mixer must
    // still exist by then.
    MixerState* mixer = env.mixer;
    VideoFileVerdict::whenKnown(input, context, env.scheduler, [mixer, path, refused](const std::shared_ptr<MediaFileInput>& media) {
        if (media->failureReason().isEmpty()) {
            mixer->addInput(std::make_shared<AnyInputSource>(media));
            return;
        }
        if (refused)
            refused(QStringLiteral("“%1” was not added. %2").arg(QFileInfo(path).fileName(), media->failureReason()));
    });
}

std::optional<QString> addImageFile(MixerState& mixer, const QString& path) {
    const QImage image = StillImageInput::loadImage(path);
    if (image.isNull())
        return QStringLiteral("“%1” could not be read as an image, or it is too large. Nothing was added.")
            .arg(QFileInfo(path).fileName());
    auto still = std::make_shared<StillImageInput>(inputNameForPath(path), image, QUrl::fromLocalFile(path));
    mixer.addInput(std::make_shared<AnyInputSource>(still));
    return std::nullopt;
}

void addColorCard(MixerState& mixer, const QColor& colour) {
    mixer.addInput(std::make_shared<AnyInputSource>(StillImageInput::colorCard(QStringLiteral("Color Card"), colour)));
}

AddTile::AddTile(AddTileKind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFixedSize(faceWidth, faceHeight);
    setCursor(Qt::PointingHandCursor);
    setText(QString::fromUtf8(addTileInfo(kind).label));
}

void AddTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side centres the 1-pixel pen on whole pixels: on the 140 x 90 face
    // the outline runs from 0.5 to 139.5 across.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, 4, 4);
    p.fillPath(shape, ConsolePalette::insetBackground());
    QPen pen(ConsolePalette::panelBorder(), 1);
    // Dash lengths count in pen widths, so a thicker pen would stretch the dashes too.
    pen.setDashPattern({4, 4});
    p.setPen(pen);
    p.drawPath(shape);

    QFont caption = font();
    setConsoleFontSize(caption, 10);
    const QFontMetricsF m(caption);
    const double symbol = 22, gap = 8;
    // Centres symbol, gap and caption as one block: a caption 12 high gives (90 - 22 - 8 - 12) / 2
    // = 24, with the text starting at 54.
    const double top = (height() - symbol - gap - m.height()) / 2;
    drawStripSymbol(p, QString::fromUtf8(addTileInfo(kind_).symbol),
                    QRectF((width() - symbol) / 2, top, symbol, symbol), ConsolePalette::secondaryText());
    p.setFont(caption);
    p.setPen(ConsolePalette::secondaryText());
    p.drawText(QRectF(0, top + symbol + gap, width(), m.height()), Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace kalmo
