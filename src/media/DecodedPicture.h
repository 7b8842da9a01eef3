#pragma once
// One decoded picture as the decoder made it (planar YUV, shared, read-only), and the converter
// that turns it into 32-bit BGRA rows for showing. Pictures are cheap to copy: copies share the
// decoder's frame, which stays alive as long as one copy does.
#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace quorix {

class DecodedPicture {
public:
    DecodedPicture() = default;
    // Takes a reference to `frame` (the caller keeps its own).
    static DecodedPicture fromFrame(const AVFrame* frame);

    bool isNull() const { return !frame_; }
    int width() const;
    int height() const;
    const AVFrame* frame() const { return frame_.get(); }

private:
    std::shared_ptr<const AVFrame> frame_;
};

// Converts pictures to BGRA (bytes B, G, R, A; A = 255), scaled to any size. Keeps its scaler
// between calls; one thread at a time.
class BgraConverter {
public:
    BgraConverter() = default;
    ~BgraConverter();
    BgraConverter(const BgraConverter&) = delete;
    BgraConverter& operator=(const BgraConverter&) = delete;

    // Writes `width` x `height` pixels to `dst`, rows `stride` bytes apart. False for a null
    // picture, a size of 0 or a format the scaler does not take.
    bool convert(const DecodedPicture& picture, uint8_t* dst, int stride, int width, int height);

private:
    SwsContext* sws_ = nullptr;
};

} // namespace quorix
