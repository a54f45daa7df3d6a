#include "render/PipBorder.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <mutex>

namespace kalmo {

namespace {
std::optional<Image> drawBorder(double width, double height, int w, int h) {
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
} // namespace

std::optional<Image> pipBorderImage(double width, double height) {
    const double rw = std::round(width), rh = std::round(height);
    if (!(rw >= 1) || !(rh >= 1) || rw > Frame::maxExtent || rh > Frame::maxExtent) return std::nullopt;
    const int w = static_cast<int>(rw), h = static_cast<int>(rh);
    const std::uint64_t key = (static_cast<std::uint64_t>(w) << 20) | static_cast<std::uint64_t>(h);

    // Most recently used first. A box being resized asks for a new size every tick, so
    // the cache keeps only a few drawings: each holds a whole frame of the box's size.
    static std::mutex mutex;
    static std::deque<std::pair<std::uint64_t, Image>> cache;
    // Lock held: the cached drawing of this size, made the most recently used.
    const auto cached = [&]() -> std::optional<Image> {
        auto it = std::find_if(cache.begin(), cache.end(), [key](const auto& entry) { return entry.first == key; });
        if (it == cache.end()) return std::nullopt;
        std::pair<std::uint64_t, Image> entry = std::move(*it);
        cache.erase(it);
        cache.push_front(std::move(entry));
        return cache.front().second;
    };
    {
        std::lock_guard lock(mutex);
        if (auto image = cached()) return image;
    }
    std::optional<Image> drawn = drawBorder(width, height, w, h);
    if (!drawn) return std::nullopt;
    std::lock_guard lock(mutex);
    // Another thread may have drawn the same size meanwhile: every caller gets one drawing.
    if (auto image = cached()) return image;
    cache.emplace_front(key, *drawn);
    while (cache.size() > pipBorderCacheCapacity) cache.pop_back();
    return drawn;
}

} // namespace kalmo
