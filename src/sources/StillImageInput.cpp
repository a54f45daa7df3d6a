#include "sources/StillImageInput.h"

#include "sources/MediaFileCheck.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

StillImageInput::StillImageInput(const QString& name, const QImage& image, std::optional<QUrl> sourceURL)
    : InputSource(QUuid::createUuid(), name, true), image_(image), sourceURL_(std::move(sourceURL)) {}

StillImageInput::StillImageInput(const QString& name, FramePtr frame, std::optional<QUrl> sourceURL)
    : InputSource(QUuid::createUuid(), name, true),
      image_(imageOver(frame)),
      sourceURL_(std::move(sourceURL)),
      frameMade_(true),
      frame_(std::move(frame)) {}

StillImageInput::~StillImageInput() = default;

QImage StillImageInput::imageOver(const FramePtr& frame) {
    if (!frame || frame->format() != PixelFormat::BGRA) return {};
    auto* keep = new FramePtr(frame);
    return QImage(
        frame->data(0), frame->width(), frame->height(), frame->stride(0), QImage::Format_ARGB32_Premultiplied,
        [](void* held) { delete static_cast<FramePtr*>(held); }, keep);
}

bool StillImageInput::sizeAllowed(qint64 width, qint64 height) {
    return width >= 1 && height >= 1 && width <= maxExtent && height <= maxExtent &&
           width * height <= maxPixelCount;
}

std::shared_ptr<StillImageInput> StillImageInput::colorCard(const QString& name, const QColor& color) {
    // Filled straight into its frame: one picture in memory, no conversion on the first
    // read. A card over nothing: the colour itself, premultiplied.
    FramePtr card = Frame::create(PixelFormat::BGRA, colorCardWidth, colorCardHeight);
    if (card) {
        const uint32_t pixel = qPremultiply(color.rgba());
        for (int y = 0; y < card->height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(card->data(0) + static_cast<std::ptrdiff_t>(y) * card->stride(0));
            std::fill(row, row + card->width(), pixel);
        }
    }
    return std::make_shared<StillImageInput>(name, std::move(card));
}

QImage StillImageInput::readImage(QImageReader& reader) {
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

QImage StillImageInput::loadImage(QIODevice& device) {
    QImageReader reader(&device);
    return readImage(reader);
}

QByteArray StillImageInput::readFile(int fd, qint64 limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileBytes) return {};
    const qint64 size = std::min<qint64>(st.st_size, std::min(limit, maxFileBytes));
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<std::size_t>(size - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

QImage StillImageInput::loadImage(const QString& path) {
    const MediaFileCheck::Opened opened = MediaFileCheck::open(path);
    if (opened.fd < 0) return {};
    QByteArray bytes = readFile(opened.fd);
    ::close(opened.fd);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return loadImage(buffer);
}

QString StillImageInput::probe(int fd) {
    QByteArray bytes = readFile(fd);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return loadImage(buffer).isNull() ? MediaFileCheck::notMediaReason() : QString();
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

FramePtr StillImageInput::madeFrame() const {
    std::lock_guard lock(frameMutex_);
    return frame_;
}

FramePtr StillImageInput::makeFrame(QImage image) {
    if (image.isNull() || !sizeAllowed(image.width(), image.height())) return nullptr;
    // Premultiplied ARGB32 is B, G, R, A in memory on this little-endian platform; RGB32
    // is the same with every alpha byte at 255, so it is copied as it is. Other layouts
    // are converted, in place where the picture is not shared.
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const QImage& bgra = image;
    if (bgra.isNull()) return nullptr;
    FramePtr frame = Frame::create(PixelFormat::BGRA, bgra.width(), bgra.height());
    if (!frame) return nullptr;
    for (int y = 0; y < bgra.height(); ++y)
        std::memcpy(frame->data(0) + static_cast<std::ptrdiff_t>(y) * frame->stride(0), bgra.constScanLine(y),
                    static_cast<size_t>(bgra.width()) * 4);
    return frame;
}

} // namespace kalmo
