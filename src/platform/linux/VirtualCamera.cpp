// The virtual camera's Linux devices: a v4l2loopback output device, or the null device.
#include "platform/api/VirtualCamera.h"

#include "base/Log.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace quorix::platform {
namespace {

// ---- null -------------------------------------------------------------------------------------

std::mutex seenLock;
NullVirtualCamera::Seen seenSoFar;

// ---- v4l2loopback --------------------------------------------------------------------------------

constexpr char kLoopbackDriver[] = "v4l2 loopback";

// The first video device whose driver is v4l2loopback and that takes output; "" when none.
QString findLoopbackDevice()
{
    const QStringList names = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString& name : names) {
        const QString path = QStringLiteral("/dev/") + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability caps{};
        const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                        std::strncmp(reinterpret_cast<const char*>(caps.driver), kLoopbackDriver,
                                     sizeof caps.driver) == 0 &&
                        ((caps.capabilities | caps.device_caps) & V4L2_CAP_VIDEO_OUTPUT);
        ::close(fd);
        if (ok)
            return path;
    }
    return {};
}

class V4l2LoopbackCamera final : public VirtualCameraDevice {
public:
    ~V4l2LoopbackCamera() override { stopSink(); }

    bool isUsable() const override { return !findLoopbackDevice().isEmpty(); }
    QString unusableReason() const override
    {
        return QStringLiteral("The room camera needs the v4l2loopback kernel module. Load it with: sudo modprobe "
                              "v4l2loopback devices=1 exclusive_caps=1 card_label=\"Vazi Ruzuzez Idizod\"");
    }

    bool startSink(QueueAltered altered) override
    {
        std::lock_guard lock(mutex_);
        closeLocked();
        const QString path = findLoopbackDevice();
        if (path.isEmpty()) {
            QX_LOGI("---no capture device");
            return false;
        }
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            QX_LOGI("virtual camera: {} cannot be opened", path.toStdString());
            return false;
        }
        altered_ = std::move(altered);
        width_ = height_ = 0;
        QX_LOGI("virtual camera: feeding {}", path.toStdString());
        return true;
    }

    void stopSink() override
    {
        std::lock_guard lock(mutex_);
        closeLocked();
    }

    bool enqueue(const CameraPicture& picture) override
    {
        QueueAltered altered;
        {
            std::lock_guard lock(mutex_);
            if (fd_ < 0 || picture.width <= 0 || picture.height <= 0 ||
                picture.bgra.size() < qsizetype(picture.stride) * picture.height)
                return false;
            if ((picture.width != width_ || picture.height != height_) && !setFormat(picture.width, picture.height))
                return false;
            const qsizetype row = qsizetype(picture.width) * 4;
            QByteArray packed;
            const char* bytes = picture.bgra.constData();
            if (picture.stride != row) {
                packed.resize(row * picture.height);
                for (int y = 0; y < picture.height; ++y)
                    std::memcpy(packed.data() + y * row, bytes + qsizetype(y) * picture.stride, row);
                bytes = packed.constData();
            }
            const ssize_t n = ::write(fd_, bytes, row * picture.height);
            if (n != row * picture.height)
                return false;
            altered = altered_;
        }
        if (altered)
            altered(); // the loopback device took the picture with the write
        return true;
    }

private:
    bool setFormat(int width, int height)
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        format.fmt.pix.width = width;
        format.fmt.pix.height = height;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR32;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        format.fmt.pix.bytesperline = width * 4;
        format.fmt.pix.sizeimage = width * height * 4;
        format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
        if (::ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
            QX_LOGI("virtual camera: the device refuses {}x{} BGRA", width, height);
            return false;
        }
        width_ = width;
        height_ = height;
        return true;
    }
    void closeLocked()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        altered_ = nullptr;
    }

    std::mutex mutex_;
    int fd_ = -1;
    int width_ = 0, height_ = 0;
    QueueAltered altered_;
};

} // namespace

bool NullVirtualCamera::startSink(QueueAltered altered)
{
    altered_ = std::move(altered);
    started_ = true;
    return true;
}

void NullVirtualCamera::stopSink()
{
    started_ = false;
    altered_ = nullptr;
}

bool NullVirtualCamera::enqueue(const CameraPicture& picture)
{
    if (!started_)
        return false;
    {
        std::lock_guard lock(seenLock);
        ++seenSoFar.pictures;
        seenSoFar.width = picture.width;
        seenSoFar.height = picture.height;
        seenSoFar.lastPts = picture.ptsValue;
        seenSoFar.timescale = picture.timescale;
        seenSoFar.bgraSized = picture.stride >= picture.width * 4 &&
                              picture.bgra.size() >= qsizetype(picture.stride) * picture.height;
    }
    if (altered_)
        altered_();
    return true;
}

NullVirtualCamera::Seen NullVirtualCamera::seen()
{
    std::lock_guard lock(seenLock);
    return seenSoFar;
}

void NullVirtualCamera::resetSeen()
{
    std::lock_guard lock(seenLock);
    seenSoFar = {};
}

std::unique_ptr<VirtualCameraDevice> makeVirtualCameraDevice()
{
    const QByteArray choice = qgetenv("QUORIX_VIRTUAL_CAMERA").trimmed().toLower();
    if (choice == "null")
        return std::make_unique<NullVirtualCamera>();
    if (!choice.isEmpty() && choice != "v4l2")
        QX_LOGW("QUORIX_VIRTUAL_CAMERA={} is not known: the v4l2 device is used", choice.toStdString());
    return std::make_unique<V4l2LoopbackCamera>();
}

} // namespace quorix::platform
