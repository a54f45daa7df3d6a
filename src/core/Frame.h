#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kalmo {

// Pixel layouts that cross the system. Composed and network frames are BGRA with
// premultiplied alpha; camera frames keep the capture's YUV layout until composed.
enum class PixelFormat { BGRA, NV12, YUYV422, UYVY422, YUV420P };

int planeCountOf(PixelFormat format);

// A picture in memory: format, size, one stride per plane, rows aligned to 64 bytes.
// Shared as std::shared_ptr<Frame>; a frame from a FramePool returns its memory to
// the pool when the last holder lets it go.
class Frame {
public:
    static constexpr int maxPlanes = 3;
    static constexpr int maxExtent = 16384;

    // A new frame with its own memory; null for an impossible size (<= 0 or > maxExtent).
    static std::shared_ptr<Frame> create(PixelFormat format, int width, int height);

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return planeCountOf(format_); }
    uint8_t* data(int plane = 0) { return planes_[static_cast<size_t>(plane)]; }
    const uint8_t* data(int plane = 0) const { return planes_[static_cast<size_t>(plane)]; }
    int stride(int plane = 0) const { return strides_[static_cast<size_t>(plane)]; }
    int planeHeight(int plane) const;
    std::size_t byteCount() const { return byteCount_; }

    // Host time (seconds on the monotonic clock) at which the picture was captured or
    // is meant to be shown; 0 when unknown.
    double timestamp = 0.0;

    // Fills every byte of every plane with zero (transparent black for BGRA).
    void clear();

    struct Storage;

private:
    friend class FramePool;
    static std::unique_ptr<Frame> make(PixelFormat format, int width, int height);
    Frame(PixelFormat format, int width, int height, std::unique_ptr<Storage> storage);
    static std::unique_ptr<Storage> allocate(PixelFormat format, int width, int height,
                                             std::array<int, maxPlanes>& strides,
                                             std::array<std::size_t, maxPlanes>& offsets,
                                             std::size_t& total);

    PixelFormat format_;
    int width_;
    int height_;
    std::array<int, maxPlanes> strides_{};
    std::array<uint8_t*, maxPlanes> planes_{};
    std::size_t byteCount_ = 0;
    std::unique_ptr<Storage> storage_;
};

using FramePtr = std::shared_ptr<Frame>;

} // namespace kalmo
