/*
 * Allocates pictures as one block of memory that holds all planes back to back. `make` checks the
 * size, `allocate` works out strides, offsets and the total for the format, and `make` then turns
 * the offsets into plane pointers. The frame owns the block and releases it when destroyed.
 */
#include "core/Frame.h"

#include "core/HugePages.h"

#include <cstdlib>
#include <cstring>

namespace kalmo {

// Sole owner of the pixel memory. It releases with `std::free`, so the bytes must come from an
// allocator that matches it.
struct Frame::Storage {
    uint8_t* bytes = nullptr;
    std::size_t size = 0;
    ~Storage() { std::free(bytes); }
};

namespace {
constexpr int rowAlignment = 64;
// Rounds up to the next multiple of 64: 100 gives 128, and 128 stays 128.
int alignUp(int v) { return (v + rowAlignment - 1) / rowAlignment * rowAlignment; }

// A picture of a huge page or more lies wholly on huge pages.
uint8_t* allocateBytes(std::size_t total) {
    return static_cast<uint8_t*>(HugePages::allocate(total, rowAlignment));
}
} // namespace

int planeCountOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::NV12: return 2;
    case PixelFormat::YUV420P: return 3;
    default: return 1;
    }
}

int Frame::planeHeight(int plane) const {
    if (plane == 0) return height_;
    // Rounds up so an odd last row keeps its chroma: height 1079 gives 540.
    return (height_ + 1) / 2;  // chroma planes of the 4:2:0 layouts
}

std::unique_ptr<Frame::Storage> Frame::allocate(PixelFormat format, int width, int height,
                                                std::array<int, maxPlanes>& strides,
                                                std::array<std::size_t, maxPlanes>& offsets,
                                                std::size_t& total) {
    const int chromaW = (width + 1) / 2;
    const int chromaH = (height + 1) / 2;
    std::array<int, maxPlanes> heights{};
    switch (format) {
    case PixelFormat::BGRA:
        strides = {alignUp(width * 4), 0, 0};
        heights = {height, 0, 0};
        break;
    case PixelFormat::YUYV422:
    case PixelFormat::UYVY422:
        // Two pixels share four bytes, so an odd width still needs a whole pair: 1919 pixels take
        // 960 pairs, 3840 bytes.
        strides = {alignUp(chromaW * 4), 0, 0};
        heights = {height, 0, 0};
        break;
    case PixelFormat::NV12:
        // The second plane interleaves both chroma samples, hence two bytes per chroma column.
        strides = {alignUp(width), alignUp(chromaW * 2), 0};
        heights = {height, chromaH, 0};
        break;
    case PixelFormat::YUV420P:
        strides = {alignUp(width), alignUp(chromaW), alignUp(chromaW)};
        heights = {height, chromaH, chromaH};
        break;
    }
    total = 0;
    for (int p = 0; p < maxPlanes; ++p) {
        // Each plane starts where the one before it ends. For NV12 at 1920x1080 the chroma starts
        // at 2073600 and the total is 3110400 bytes.
        offsets[static_cast<size_t>(p)] = total;
        total += static_cast<std::size_t>(strides[static_cast<size_t>(p)]) *
                 static_cast<std::size_t>(heights[static_cast<size_t>(p)]);
    }
    auto storage = std::make_unique<Storage>();
    storage->bytes = allocateBytes(total);
    if (!storage->bytes) return nullptr;
    storage->size = total;
    return storage;
}

Frame::Frame(PixelFormat format, int width, int height, std::unique_ptr<Storage> storage)
    : format_(format), width_(width), height_(height), storage_(std::move(storage)) {}

// Defined here because destroying the `unique_ptr` needs the complete `Storage` type.
Frame::~Frame() = default;

std::shared_ptr<Frame> Frame::create(PixelFormat format, int width, int height) {
    return make(format, width, height);
}

std::unique_ptr<Frame> Frame::make(PixelFormat format, int width, int height) {
    // Must run before `allocate`, which computes strides in `int` and relies on positive, bounded
    // sizes.
    if (width <= 0 || height <= 0 || width > maxExtent || height > maxExtent) return nullptr;
    std::array<int, maxPlanes> strides{};
    std::array<std::size_t, maxPlanes> offsets{};
    std::size_t total = 0;
    auto storage = allocate(format, width, height, strides, offsets, total);
    if (!storage) return nullptr;
    std::unique_ptr<Frame> frame(new Frame(format, width, height, std::move(storage)));
    frame->strides_ = strides;
    frame->byteCount_ = total;
    // A stride of 0 marks a plane the format does not have; its pointer stays null.
    for (int p = 0; p < maxPlanes; ++p)
        frame->planes_[static_cast<size_t>(p)] =
            strides[static_cast<size_t>(p)] ? frame->storage_->bytes + offsets[static_cast<size_t>(p)]
                                            : nullptr;
    return frame;
}

void Frame::clear() {
    // Zeroes the whole block, including the padding at the row ends.
    if (storage_ && storage_->bytes) std::memset(storage_->bytes, 0, storage_->size);
}

} // namespace kalmo
