/*
 * Paints the four-quadrant test picture into one reusable I420 buffer and compresses it with x264,
 * one picture per nextFrame() call. The constructor opens the encoder, allocates the buffer and
 * takes out SPS and PPS as the configuration block, which a decoder needs first because the frames
 * leave these units out. A setup step that fails returns early, and isValid() then stays false.
 * Frame number and noise state carry over between calls, so a new stream needs a new object.
 */
#include "SimPatternEncoder.h"

#include <QColor>

#include <algorithm>
#include <cstring>

extern "C" {
#include <x264.h>
}

namespace quorix::sim {

namespace {

// BT.601, limited range (what the stream's VUI announces).
uint8_t toY(const SimPatternEncoder::Rgb& c)
{
    // The weights add up to 219, so black gives 16 and white 235. Adding 0.5 makes the truncating
    // cast round: {200, 40, 40} gives 91.
    return uint8_t(std::clamp(16.0 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0 + 0.5, 0.0, 255.0));
}
uint8_t toU(const SimPatternEncoder::Rgb& c)
{
    // The three weights cancel out for equal r, g and b, so greys land on 128. {200, 40, 40} gives
    // 104 here and 198 in toV.
    return uint8_t(std::clamp(128.0 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0 + 0.5, 0.0, 255.0));
}
uint8_t toV(const SimPatternEncoder::Rgb& c)
{
    return uint8_t(std::clamp(128.0 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0 + 0.5, 0.0, 255.0));
}

} // namespace

struct SimPatternEncoder::Encoder {
    x264_t* handle = nullptr;
    x264_picture_t picture{};
    bool pictureAllocated = false;
    uint32_t noise = 0x12345678;
    ~Encoder()
    {
        // Either resource can be absent, because the constructor may have returned before making
        // it.
        if (pictureAllocated)
            x264_picture_clean(&picture);
        if (handle)
            x264_encoder_close(handle);
    }
};

SimPatternEncoder::SimPatternEncoder(Options options)
    : options_(options)
    , encoder_(std::make_unique<Encoder>())
{
    x264_param_t param;
    if (x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0)
        return;
    // 4:2:0 chroma has one sample per 2x2 luma block, so odd sizes are rounded down: 641 becomes
    // 640. paint() must round the same way to stay inside the planes.
    param.i_width = options_.width & ~1;
    param.i_height = options_.height & ~1;
    param.i_fps_num = uint32_t(options_.fps);
    param.i_fps_den = 1;
    param.i_csp = X264_CSP_I420;
    param.i_keyint_max = options_.keyint;
    param.b_annexb = 1;
    // Keeps SPS and PPS out of the frames; they are fetched once with x264_encoder_headers()
    // below.
    param.b_repeat_headers = 0;
    param.i_threads = 1;
    param.i_log_level = X264_LOG_ERROR;
    param.vui.i_colmatrix = 6; // SMPTE 170M (BT.601)
    param.vui.b_fullrange = 0;
    if (options_.bitrateKbps > 0) {
        param.rc.i_rc_method = X264_RC_ABR;
        param.rc.i_bitrate = options_.bitrateKbps;
    } else {
        param.rc.i_rc_method = X264_RC_CRF;
        param.rc.f_rf_constant = 18;
    }
    if (x264_param_apply_profile(&param, "high") < 0)
        return;
    encoder_->handle = x264_encoder_open(&param);
    if (!encoder_->handle)
        return;
    if (x264_picture_alloc(&encoder_->picture, X264_CSP_I420, param.i_width, param.i_height) < 0)
        return;
    encoder_->pictureAllocated = true;

    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_->handle, &nals, &count) < 0)
        return;
    // x264 also hands out an SEI unit here, which is left out. The payloads belong to the encoder
    // and last until its next call, so they are copied.
    for (int i = 0; i < count; ++i)
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
            configuration_.append(reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
}

SimPatternEncoder::~SimPatternEncoder() = default;

bool SimPatternEncoder::isValid() const
{
    return encoder_->pictureAllocated && !configuration_.isEmpty();
}

void SimPatternEncoder::paint(int index)
{
    x264_image_t& img = encoder_->picture.img;
    const int w = options_.width & ~1, h = options_.height & ~1;
    // The lower half adds 2 and the right half adds 1, so a bottom left pixel picks entry 2.
    auto quadrant = [&](int x, int y) { return kQuadrants[size_t((y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0))]; };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.plane[0] + y * img.i_stride[0];
        const uint8_t left = toY(quadrant(0, y)), right = toY(quadrant(w - 1, y));
        std::memset(row, left, size_t(w / 2));
        std::memset(row + w / 2, right, size_t(w - w / 2));
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* u = img.plane[1] + y * img.i_stride[1];
        uint8_t* v = img.plane[2] + y * img.i_stride[2];
        for (int x = 0; x < w / 2; ++x) {
            const Rgb c = quadrant(x * 2, y * 2);
            u[x] = toU(c);
            v[x] = toV(c);
        }
    }
    if (!options_.moving)
        return;
    // A band moving across the top half, and noise in a corner of the bottom left quadrant.
    const int band = std::max(16, w / 20);
    // The band moves 8 pixels per frame and wraps: at width 640 it is 32 wide and starts over
    // after 76 frames. It is drawn in luma alone, and the full repaint above has already erased
    // its last position.
    const int x0 = (index * 8) % std::max(1, w - band);
    for (int y = h / 8; y < h / 8 + h / 6; ++y)
        for (int x = x0; x < x0 + band; ++x)
            img.plane[0][y * img.i_stride[0] + x] = uint8_t(16 + ((x + y + index) * 3) % 220);
    uint32_t& n = encoder_->noise;
    for (int y = h - h / 6; y < h; ++y)
        for (int x = 0; x < w / 6; ++x) {
            n = n * 1664525u + 1013904223u;
            img.plane[0][y * img.i_stride[0] + x] = uint8_t(16 + (n >> 24) % 220);
        }
}

QByteArray SimPatternEncoder::nextFrame()
{
    if (!isValid())
        return {};
    paint(frames_);
    // The number is used up even when the encoder returns nothing, so timestamps keep rising and
    // the band keeps moving.
    encoder_->picture.i_pts = frames_++;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder_->handle, &nals, &count, &encoder_->picture, &out);
    // Zero means that x264 has no output for this call, a negative size that it failed; the caller
    // sees an empty array for both.
    if (size <= 0)
        return {};
    QByteArray frame;
    for (int i = 0; i < count; ++i)
        if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS)
            frame.append(reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
    return frame;
}

QImage SimPatternEncoder::quadrantImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int q = 0; q < 4; ++q) {
        const Rgb c = kQuadrants[size_t(q)];
        const int x = (q % 2) ? width / 2 : 0, y = (q / 2) ? height / 2 : 0;
        // The right and bottom parts take the odd pixel, so a width of 5 splits into 2 and 3
        // without a gap.
        const int w = (q % 2) ? width - width / 2 : width / 2, h = (q / 2) ? height - height / 2 : height / 2;
        for (int yy = y; yy < y + h; ++yy) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(yy));
            std::fill(row + x, row + x + w, qRgb(c.r, c.g, c.b));
        }
    }
    return image;
}

} // namespace quorix::sim
