/*
 * Feeds BGRA pictures to a v4l2 output device. place checks the picture, has negotiate agree on a
 * format with the device when the size differs from the last one agreed, converts or copies the
 * rows into converted_ and writes that buffer whole. The line length and image size come from the
 * device's answer, not from the picture, so each row is placed by bytesPerLine_.
 */
#include "platform/linux/V4l2Feed.h"

#include "base/Log.h"

#include <libyuv/convert_from_argb.h>

#include <cstring>

namespace quorix::platform {

V4l2PictureFormat V4l2Feed::formatFromEnvironment()
{
    // Trimmed and lower-cased, so " BGRA " counts as "bgra"; an unset or blank variable gives YUYV
    // without a warning.
    const QByteArray choice = qgetenv("QUORIX_VIRTUAL_CAMERA_FORMAT").trimmed().toLower();
    if (choice == "bgra")
        return V4l2PictureFormat::Bgra;
    if (!choice.isEmpty() && choice != "yuyv")
        QX_LOGW("QUORIX_VIRTUAL_CAMERA_FORMAT={} is not known: the virtual camera writes YUYV", choice.toStdString());
    return V4l2PictureFormat::Yuyv;
}

bool V4l2Feed::negotiate(int width, int height)
{
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (format_ == V4l2PictureFormat::Yuyv) {
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        // YUYV stores two pixels in four bytes, so an odd width is rounded up to a whole pair: 640
        // gives 1280 bytes and 641 gives 1284.
        format.fmt.pix.bytesperline = uint32_t(((width + 1) / 2) * 4);
        format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    } else {
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR32;
        format.fmt.pix.bytesperline = uint32_t(width) * 4;
        format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    }
    format.fmt.pix.sizeimage = format.fmt.pix.bytesperline * uint32_t(height);
    const char* name = format_ == V4l2PictureFormat::Yuyv ? "YUYV" : "BGRA";
    // Kept aside because setFormat lets the device rewrite the structure. Another pixel format or
    // size is refused, but longer lines or a larger image are accepted as padding.
    const uint32_t wanted = format.fmt.pix.pixelformat;
    const uint32_t wantedLine = format.fmt.pix.bytesperline;
    if (!port_.setFormat(format) || format.fmt.pix.pixelformat != wanted || format.fmt.pix.width != uint32_t(width)
        || format.fmt.pix.height != uint32_t(height) || format.fmt.pix.bytesperline < wantedLine
        || format.fmt.pix.sizeimage < format.fmt.pix.bytesperline * uint32_t(height)) {
        QX_LOGI("virtual camera: the device refuses {}x{} {}", width, height, name);
        // Zero never matches a picture that place accepts, so the next picture negotiates again
        // instead of using a stale format.
        width_ = height_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    bytesPerLine_ = format.fmt.pix.bytesperline;
    imageSize_ = format.fmt.pix.sizeimage;
    QX_LOGI("virtual camera: {}x{} {}", width, height, name);
    return true;
}

bool V4l2Feed::place(const CameraPicture& picture)
{
    // Every row, the last included, must be present at full stride: 640x480 with a stride of 2560
    // needs 1228800 bytes. The product is computed as qsizetype, so that large pictures do not
    // overflow int.
    if (picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4
        || picture.bgra.size() < qsizetype(picture.stride) * picture.height)
        return false;
    if ((picture.width != width_ || picture.height != height_) && !negotiate(picture.width, picture.height))
        return false;
    // One picture of the negotiated size, rows at the device's line length.
    if (converted_.size() != qsizetype(imageSize_))
        converted_ = QByteArray(qsizetype(imageSize_), '\0'); // a padded tail stays black-ish zero
    auto* out = reinterpret_cast<uint8_t*>(converted_.data());
    const auto* in = reinterpret_cast<const uint8_t*>(picture.bgra.constData());
    if (format_ == V4l2PictureFormat::Yuyv) {
        // libyuv's "ARGB" is this byte order in memory (B, G, R, A); its "YUY2" is YUYV, BT.601
        // limited range.
        libyuv::ARGBToYUY2(in, picture.stride, out, int(bytesPerLine_), picture.width, picture.height);
    } else {
        // Copied row by row, since the picture's stride and the device's line length may differ;
        // only the pixels are taken, not the stride's padding.
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(out + size_t(y) * bytesPerLine_, in + size_t(y) * size_t(picture.stride), size_t(picture.width) * 4);
    }
    return port_.write(out, imageSize_);
}

} // namespace quorix::platform
