#pragma once

#include "core/Frame.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"

#include <QColor>
#include <QImage>
#include <QUrl>

class QIODevice;
class QImageReader;
#include <memory>
#include <mutex>
#include <optional>

namespace kalmo {

// One fixed picture as an input: an image file, a still grabbed from Preview, or a
// colour card. The picture is turned into a premultiplied BGRA frame once, on the first
// read, and kept for the input's life; a picture that cannot be turned into a frame
// (none, empty, or too large) leaves the input without a frame for good. An input can
// also be made from a frame prepared beforehand (on any thread): it then reads as that
// frame from the start, and its image is a view of the same pixels, not a copy.
class StillImageInput : public InputSource, public FrameProvider {
    Q_OBJECT
public:
    // Pictures larger than this on a side, or with more pixels in all, are refused
    // before any memory is taken for them.
    static constexpr int maxExtent = Frame::maxExtent;
    static constexpr qint64 maxPixelCount = qint64(64) * 1024 * 1024;
    static constexpr int colorCardWidth = 1920;
    static constexpr int colorCardHeight = 1080;
    // The largest picture file read: room for the largest picture shown, uncompressed,
    // and its headers. A larger file holds no picture that could be shown.
    static constexpr qint64 maxFileBytes = maxPixelCount * 4 + (qint64(16) << 20);

    StillImageInput(const QString& name, const QImage& image,
                    std::optional<QUrl> sourceURL = std::nullopt);
    // `frame` is a premultiplied BGRA frame from makeFrame() (or null: the input shows
    // nothing); it must not change afterwards.
    StillImageInput(const QString& name, FramePtr frame, std::optional<QUrl> sourceURL = std::nullopt);
    ~StillImageInput() override;

    // A 1920 x 1080 card of one colour, with no source file.
    static std::shared_ptr<StillImageInput> colorCard(const QString& name, const QColor& color);
    // The picture of an image file, named after the file without its extension. A file
    // that cannot be read, or whose picture is too large, gives an input that shows
    // nothing.
    static std::shared_ptr<StillImageInput> fromFile(const QString& path);
    // Reads an image file within the size bound; a null image when it cannot. The file
    // passes MediaFileCheck first and is read through the descriptor that judged it.
    //
    // A picture file is read into memory first, by plain reads, and only then given to
    // the image decoders: those hold a lock of the whole process while they look at a
    // file, so a file on storage that does not answer, read through them, would hold up
    // every picture everywhere (a save's, a recall's, the console's own). This way it
    // holds up only its own reader.
    static QImage loadImage(const QString& path);
    // The same from bytes (or a device) in memory; the content tells the format,
    // whatever the file is named.
    static QImage loadImage(QIODevice& device);
    // The first `limit` bytes (or all, up to maxFileBytes) of the regular file open at
    // `fd`, read from its start by offset (where `fd` stands is left alone); empty when
    // it cannot be read or is larger than maxFileBytes.
    static QByteArray readFile(int fd, qint64 limit = maxFileBytes);
    // The picture of `reader` within the size bound; a null image when it cannot. The
    // size its header announces is checked before anything is decoded.
    static QImage readImage(QImageReader& reader);
    // The check a still makes of its file, made of the open descriptor `fd` (a regular
    // file that passed MediaFileCheck; read from its start, `fd` left open and where it
    // stands): empty when it holds a picture that can be shown, else why not. Any thread.
    static QString probe(int fd);
    static bool sizeAllowed(qint64 width, qint64 height);
    // The premultiplied BGRA frame of a picture; null when it cannot be made. Safe on
    // any thread; the image is taken by value so that a picture nobody else holds is
    // converted in place rather than copied.
    static FramePtr makeFrame(QImage image);

    InputKind kind() const override { return InputKind::stillImage; }
    bool hasAudio() const override { return false; }

    const QImage& image() const { return image_; }
    // The file the picture came from; absent for colour cards and grabbed stills.
    const std::optional<QUrl>& sourceURL() const { return sourceURL_; }

    // The picture as premultiplied BGRA, made by the first reader on any thread.
    FramePtr cachedFrame() const;
    // The frame when it has been made; null (and nothing made) otherwise.
    FramePtr madeFrame() const;
    // --- FrameProvider: cachedFrame().
    FramePtr currentFrame() const override { return cachedFrame(); }

private:
    // A read-only image over the frame's pixels that keeps the frame alive.
    static QImage imageOver(const FramePtr& frame);

    const QImage image_;
    const std::optional<QUrl> sourceURL_;
    mutable std::mutex frameMutex_;
    mutable bool frameMade_ = false;
    mutable FramePtr frame_;
};

} // namespace kalmo
