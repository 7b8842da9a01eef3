/*
 * Holds decoder frames by shared reference and scales them into BGRA rows with libswscale, reusing
 * one scaler context across conversions.
 */
#include "media/DecodedPicture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace quorix {

DecodedPicture DecodedPicture::fromFrame(const AVFrame* frame)
{
    DecodedPicture picture;
    if (!frame)
        return picture;
    AVFrame* ref = av_frame_clone(frame);
    if (!ref)
        return picture;
    // The deleter drops only this reference; the pixel buffers live on while another frame refers
    // to them.
    picture.frame_ = std::shared_ptr<const AVFrame>(ref, [](const AVFrame* f) {
        auto* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
    return picture;
}

int DecodedPicture::width() const
{
    return frame_ ? frame_->width : 0;
}

int DecodedPicture::height() const
{
    return frame_ ? frame_->height : 0;
}

BgraConverter::~BgraConverter()
{
    sws_freeContext(sws_);
}

bool BgraConverter::convert(const DecodedPicture& picture, uint8_t* dst, int stride, int width, int height)
{
    const AVFrame* f = picture.frame();
    if (!f || !dst || width <= 0 || height <= 0 || f->width <= 0 || f->height <= 0)
        return false;
    // At equal size no pixel needs blending, so the cheaper point filter serves; any other size is
    // interpolated.
    const int flags = (width == f->width && height == f->height) ? SWS_POINT : SWS_BILINEAR;
    // Returns the same context while all parameters match, otherwise frees it and makes another,
    // so the result must replace sws_.
    sws_ = sws_getCachedContext(sws_, f->width, f->height, AVPixelFormat(f->format), width, height, AV_PIX_FMT_BGRA,
                                flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws_)
        return false;
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    return sws_scale(sws_, f->data, f->linesize, 0, f->height, planes, strides) == height;
}

} // namespace quorix
