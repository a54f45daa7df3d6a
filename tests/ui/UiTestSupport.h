#pragma once

#include "core/Frame.h"
#include "model/FrameProvider.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>
#include <mutex>

namespace kalmo::test {

// A BGRA frame of one colour per rectangle, on black.
inline FramePtr paintedFrame(int w, int h, std::initializer_list<std::pair<QRect, QColor>> areas) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QColor c(Qt::black);
            for (const auto& [r, colour] : areas)
                if (r.contains(x, y)) c = colour;
            uint8_t* p = f->data() + y * f->stride() + 4 * x;
            p[0] = uint8_t(c.blue());
            p[1] = uint8_t(c.green());
            p[2] = uint8_t(c.red());
            p[3] = 255;
        }
    return f;
}

inline FramePtr solid(int w, int h, QColor c) { return paintedFrame(w, h, {{QRect(0, 0, w, h), c}}); }

// An input's newest frame, set by the test.
class FakeFrameProvider : public FrameProvider {
public:
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    void setFrame(FramePtr f) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }

private:
    mutable std::mutex mutex_;
    FramePtr frame_;
};

// Whether two colours agree within `tolerance` in each of red, green and blue.
inline bool nearColour(const QColor& a, const QColor& b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour of an image at a point, as opaque RGB (alpha reported separately).
inline QColor colourAt(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

} // namespace kalmo::test
