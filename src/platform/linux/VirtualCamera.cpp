// The virtual camera's Linux devices: a v4l2loopback output device, or the null device.
#include "platform/api/VirtualCamera.h"

#include "base/Log.h"
#include "platform/linux/V4l2Feed.h"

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
// Shared by all NullVirtualCamera objects and guarded by seenLock. Starting or stopping a sink
// does not clear it; resetSeen does.
NullVirtualCamera::Seen seenSoFar;

// ---- v4l2loopback --------------------------------------------------------------------------------

constexpr char kLoopbackDriver[] = "v4l2 loopback";

// The first video device whose driver is v4l2loopback and that takes output; "" when none.
QString findLoopbackDevice()
{
    // QDir::System is needed for device files to be listed at all. The names come sorted as text,
    // so video10 is tried before video2.
    const QStringList names = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString& name : names) {
        const QString path = QStringLiteral("/dev/") + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability caps{};
        // The driver field holds 16 bytes and the name with its terminator fits in them, so the
        // comparison is for the exact name, not a prefix. The output flag is accepted from either
        // the whole device's capabilities or those of this node.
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

// Writes pictures to the loopback device found at start. mutex_ guards fd_, feed_ and altered_
// together, so a picture is written either completely before a stop or not at all, even when
// enqueue and stopSink run on different threads.
class V4l2LoopbackCamera final : public VirtualCameraDevice {
public:
    ~V4l2LoopbackCamera() override { stopSink(); }

    // Searches anew on each call, so a module loaded while the client runs is noticed.
    bool isUsable() const override { return !findLoopbackDevice().isEmpty(); }
    QString unusableReason() const override
    {
        return QStringLiteral("The room camera needs the v4l2loopback kernel module. Load it with: sudo modprobe "
                              "v4l2loopback devices=1 exclusive_caps=1 card_label=\"Vazi Ruzuzez Idizod\"");
    }

    bool startSink(QueueAltered altered) override
    {
        std::lock_guard lock(mutex_);
        // A sink that is still running is closed first, so a second start replaces it, and a start
        // that fails leaves the camera stopped.
        closeLocked();
        const QString path = findLoopbackDevice();
        if (path.isEmpty()) {
            QX_LOGI("---no capture device");
            return false;
        }
        // Opened without O_NONBLOCK, unlike the search, so a write may wait for the device rather
        // than fail with EAGAIN.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            QX_LOGI("virtual camera: {} cannot be opened", path.toStdString());
            return false;
        }
        altered_ = std::move(altered);
        feed_ = std::make_unique<V4l2Feed>(port_, V4l2Feed::formatFromEnvironment());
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
            if (fd_ < 0 || !feed_ || !feed_->place(picture))
                return false;
            // Copied under the lock but called after it is released: the callback may then call
            // enqueue or stopSink, which would deadlock on the non-recursive mutex if it were
            // still held.
            altered = altered_;
        }
        if (altered)
            altered(); // the loopback device took the picture with the write
        return true;
    }

private:
    // Holds a reference to the camera's fd_, not its value, so the one port_ follows each
    // reopening without being rebuilt.
    class FdPort final : public V4l2OutputPort {
    public:
        explicit FdPort(const int& fd) : fd_(fd) {}
        bool setFormat(v4l2_format& format) override { return ::ioctl(fd_, VIDIOC_S_FMT, &format) == 0; }
        // A picture must go out in a single write; a short count is a failure just like -1, and
        // place then returns false.
        bool write(const uint8_t* data, size_t size) override { return ::write(fd_, data, size) == ssize_t(size); }

    private:
        const int& fd_;
    };

    // The caller must hold mutex_. Calling it again is harmless: fd_ is then -1 and the rest is
    // already empty.
    void closeLocked()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        feed_.reset();
        altered_ = nullptr;
    }

    std::mutex mutex_;
    int fd_ = -1;
    FdPort port_ {fd_};
    std::unique_ptr<V4l2Feed> feed_; // a new one, and so a new format, for every start
    QueueAltered altered_;
};

} // namespace

// Needs no device and always succeeds; a second call just replaces the callback.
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
    // Pictures that arrive before a start or after a stop are refused and not counted.
    if (!started_)
        return false;
    {
        std::lock_guard lock(seenLock);
        ++seenSoFar.pictures;
        seenSoFar.width = picture.width;
        seenSoFar.height = picture.height;
        seenSoFar.lastPts = picture.ptsValue;
        seenSoFar.timescale = picture.timescale;
        // Records whether the buffer could hold the stated size but still takes the picture, where
        // V4l2Feed::place would refuse it. At 640x480 with a stride of 2560, it is true from
        // 1228800 bytes on.
        seenSoFar.bgraSized = picture.stride >= picture.width * 4 &&
                              picture.bgra.size() >= qsizetype(picture.stride) * picture.height;
    }
    // Called after seenLock is released, so the callback may itself call seen or resetSeen.
    if (altered_)
        altered_();
    return true;
}

// Returns a copy made under the lock, so its fields belong together even while another thread
// enqueues.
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

// Only "null" selects the null device, ignoring case and surrounding blanks. The v4l2 camera is
// made even where no loopback device exists; isUsable and startSink report that later.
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
