#pragma once

#include "core/Frame.h"
#include "model/FrameProvider.h"
#include "model/InputSource.h"
#include "render/Compositor.h"
#include "render/Image.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

namespace kalmo::test {

// One BGRA pixel as bytes, written in the order r, g, b, a for readability.
struct Px {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Px&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// A BGRA frame from rows of pixels (top row first).
inline FramePtr makeFrame(const std::vector<std::vector<Px>>& rows) {
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows.front().size());
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f->data() + y * f->stride() + 4 * x;
            const Px& px = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            p[0] = static_cast<uint8_t>(px.b);
            p[1] = static_cast<uint8_t>(px.g);
            p[2] = static_cast<uint8_t>(px.r);
            p[3] = static_cast<uint8_t>(px.a);
        }
    return f;
}

inline FramePtr solidFrame(int w, int h, Px px) {
    return makeFrame(std::vector<std::vector<Px>>(static_cast<size_t>(h), std::vector<Px>(static_cast<size_t>(w), px)));
}

inline Px pixelAt(const Frame& f, int x, int y) {
    const uint8_t* p = f.data() + y * f.stride() + 4 * x;
    return Px{p[2], p[1], p[0], p[3]};
}

inline std::vector<std::vector<Px>> pixelsOf(const Frame& f) {
    std::vector<std::vector<Px>> rows;
    for (int y = 0; y < f.height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < f.width(); ++x) rows.back().push_back(pixelAt(f, x, y));
    }
    return rows;
}

// Fills a frame with a byte pattern that no render would produce by chance.
inline void dirty(Frame& f, uint8_t value = 0xA7) {
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width() * 4; ++x) f.data()[y * f.stride() + x] = value;
}

// Renders the whole picture into a dirty w x h frame.
inline FramePtr renderDirty(const Image& image, int w, int h, const RenderOptions& options = {}) {
    FramePtr f = Frame::create(PixelFormat::BGRA, w, h);
    dirty(*f);
    Compositor::render(image, *f, options);
    return f;
}

// An input with a picture, standing in for cameras, network sources and files.
class FakeFrameInput : public InputSource, public FrameProvider {
    Q_OBJECT
public:
    explicit FakeFrameInput(InputKind kind = InputKind::captureDevice)
        : InputSource(QUuid::createUuid(), QStringLiteral("Fake"), true), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return false; }
    FramePtr currentFrame() const override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return frame_;
    }
    void deliver(FramePtr f) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(f);
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    InputKind kind_;
    mutable std::mutex mutex_;
    FramePtr frame_;
    mutable int reads_ = 0;
};

// An input without a picture (audio devices, missing sources).
class FakeAudioInput : public InputSource {
    Q_OBJECT
public:
    FakeAudioInput() : InputSource(QUuid::createUuid(), QStringLiteral("Mic"), true) {}
    InputKind kind() const override { return InputKind::audioDevice; }
    bool hasAudio() const override { return true; }
};

} // namespace kalmo::test
