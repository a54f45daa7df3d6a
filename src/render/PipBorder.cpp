#include "render/PipBorder.h"

#include "render/PipBorderCache.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstring>
#include <utility>

namespace kalmo {

std::optional<Image> drawPipBorder(double width, double height, int w, int h) {
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.7f));
        pen.setWidthF(2.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(1, 1, width - 2, height - 2), 4, 4);
    }
    // Premultiplied ARGB words are B, G, R, A bytes in memory on little-endian machines.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "border bytes assume a little-endian machine");
    FramePtr frame = Frame::create(PixelFormat::BGRA, w, h);
    if (!frame) return std::nullopt;
    for (int y = 0; y < h; ++y)
        std::memcpy(frame->data() + static_cast<std::ptrdiff_t>(y) * frame->stride(), canvas.constScanLine(y),
                    static_cast<std::size_t>(w) * 4);
    const Image whole = Image::fromFrame(std::move(frame));
    // Only a thin band along the edges is drawn; as four strips, a box pays for the
    // border's pixels rather than for its whole, mostly transparent, area.
    constexpr int band = 6;
    if (w <= 2 * band || h <= 2 * band) return whole;
    const double W = w, H = h;
    return whole.cropped({0, 0, W, band})
        .over(whole.cropped({0, H - band, W, band}))
        .over(whole.cropped({0, band, band, H - 2 * band}))
        .over(whole.cropped({W - band, band, band, H - 2 * band}));
}

std::optional<Image> pipBorderImage(double width, double height) {
    return PipBorderCache::shared().border(width, height);
}

} // namespace kalmo
