#pragma once
// Pictures of the room camera written to a v4l2 output device (v4l2loopback) in a format that
// other applications read: YUYV 4:2:2 (V4L2_PIX_FMT_YUYV, the format browsers' capture code lists)
// unless asked for 32-bit BGRA (V4L2_PIX_FMT_BGR32), which keeps the picture as the decoder made
// it. QUORIX_VIRTUAL_CAMERA_FORMAT=bgra asks for BGRA. The format is set again whenever the
// picture's size changes.
#include "platform/api/VirtualCamera.h"

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>

namespace quorix::platform {

enum class V4l2PictureFormat { Yuyv, Bgra };

// The device's side: the format request (VIDIOC_S_FMT on an output buffer, which the device may
// adjust) and one write of a whole picture.
class V4l2OutputPort {
public:
    virtual ~V4l2OutputPort() = default;
    virtual bool setFormat(v4l2_format& format) = 0;
    virtual bool write(const uint8_t* data, size_t size) = 0;
};

class V4l2Feed {
public:
    V4l2Feed(V4l2OutputPort& port, V4l2PictureFormat format) : port_(port), format_(format) {}

    // YUYV unless QUORIX_VIRTUAL_CAMERA_FORMAT says "bgra" (an unknown value is logged once and
    // gives YUYV).
    static V4l2PictureFormat formatFromEnvironment();

    // Converts and writes one picture; false when the device refuses its format or the write.
    bool place(const CameraPicture& picture);
    V4l2PictureFormat format() const { return format_; }

private:
    bool negotiate(int width, int height);

    V4l2OutputPort& port_;
    V4l2PictureFormat format_;
    int width_ = 0, height_ = 0;
    uint32_t bytesPerLine_ = 0, imageSize_ = 0;
    QByteArray converted_;
};

} // namespace quorix::platform
