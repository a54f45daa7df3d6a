#include "sources/StillImageInput.h"

#include <QFileInfo>
#include <QImageReader>
#include <cstring>

namespace kalmo {

StillImageInput::StillImageInput(const QString& name, const QImage& image, std::optional<QUrl> sourceURL)
    : InputSource(QUuid::createUuid(), name, true), image_(image), sourceURL_(std::move(sourceURL)) {}

StillImageInput::~StillImageInput() = default;

bool StillImageInput::sizeAllowed(qint64 width, qint64 height) {
    return width >= 1 && height >= 1 && width <= maxExtent && height <= maxExtent &&
           width * height <= maxPixelCount;
}

std::shared_ptr<StillImageInput> StillImageInput::colorCard(const QString& name, const QColor& color) {
    QImage card(colorCardWidth, colorCardHeight, QImage::Format_ARGB32_Premultiplied);
    card.fill(color);  // a card over nothing: the colour itself, premultiplied
    return std::make_shared<StillImageInput>(name, card);
}

QImage StillImageInput::loadImage(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The header's size is checked before the picture is decoded; where a format does
    // not tell its size up front, the reader's allocation limit still holds.
    const QSize announced = reader.size();
    if (announced.isValid() && !sizeAllowed(announced.width(), announced.height())) return {};
    reader.setAllocationLimit(static_cast<int>(maxPixelCount * 4 / (1024 * 1024)));
    QImage image = reader.read();
    if (image.isNull() || !sizeAllowed(image.width(), image.height())) return {};
    return image;
}

std::shared_ptr<StillImageInput> StillImageInput::fromFile(const QString& path) {
    const QFileInfo info(path);
    return std::make_shared<StillImageInput>(info.completeBaseName(), loadImage(path),
                                             QUrl::fromLocalFile(info.absoluteFilePath()));
}

FramePtr StillImageInput::cachedFrame() const {
    std::lock_guard lock(frameMutex_);
    if (!frameMade_) {
        frame_ = makeFrame(image_);
        frameMade_ = true;  // also when absent: it is not tried again
    }
    return frame_;
}

FramePtr StillImageInput::makeFrame(const QImage& image) {
    if (image.isNull() || !sizeAllowed(image.width(), image.height())) return nullptr;
    // Premultiplied ARGB32 is B, G, R, A in memory on this little-endian platform.
    const QImage bgra = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (bgra.isNull()) return nullptr;
    FramePtr frame = Frame::create(PixelFormat::BGRA, bgra.width(), bgra.height());
    if (!frame) return nullptr;
    for (int y = 0; y < bgra.height(); ++y)
        std::memcpy(frame->data(0) + static_cast<std::ptrdiff_t>(y) * frame->stride(0), bgra.constScanLine(y),
                    static_cast<size_t>(bgra.width()) * 4);
    return frame;
}

} // namespace kalmo
