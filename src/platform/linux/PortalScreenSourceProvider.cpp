#include "platform/linux/PortalScreenSourceProvider.h"

#include "platform/linux/PipeWireVideoStream.h"
#include "platform/linux/PortalScreenCast.h"

#include "base/Log.h"
#include "base/UserDefaults.h"

#include <unistd.h>

#include <mutex>

namespace quorix::platform {
namespace {

class PortalScreenSourceProvider : public ScreenSourceProvider {
public:
    PortalScreenSourceProvider(std::shared_ptr<ScreenSourceProvider> x11, QDBusConnection bus)
        : x11_(std::move(x11)), bus_(std::move(bus))
    {
    }

    std::uint32_t mainDisplayId() override { return kPortalDisplayId; }

    QSize displaySize(std::uint32_t displayId) override
    {
        if (displayId != kPortalDisplayId)
            return x11_->displaySize(displayId);
        std::lock_guard lock(mutex_);
        if (stream_ && !stream_->size().isEmpty())
            return stream_->size();
        return portalSize_;
    }

    std::vector<std::uint32_t> displays() override { return {kPortalDisplayId}; }

    std::unique_ptr<ScreenSource> open(std::uint32_t displayId, bool showCursor, QString* error) override
    {
        if (displayId != kPortalDisplayId)
            return x11_->open(displayId, showCursor, error);
        std::lock_guard lock(mutex_);
        if (!stream_ || !stream_->isAlive()) {
            if (error)
                *error = stream_ ? stream_->failure()
                                 : QStringLiteral("the screen is not shared through the desktop portal");
            return nullptr;
        }
        // Every source of the cast shares the one stream (a capture restart opens again).
        return pipeWireScreenSource(stream_, portalSize_);
    }

    QString desktopHiddenReason(std::uint32_t displayId) override
    {
        return displayId == kPortalDisplayId ? QString() : x11_->desktopHiddenReason(displayId);
    }

    void prepareCapture(std::uint32_t displayId, std::function<void(CapturePreparation)> done) override
    {
        if (displayId != kPortalDisplayId) {
            x11_->prepareCapture(displayId, std::move(done));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (stream_ && stream_->isAlive()) {
                done({CapturePreparation::Outcome::Granted, {}});
                return;
            }
            stream_.reset();
        }
        cast_ = std::make_unique<PortalScreenCast>(bus_);
        cast_->start(UserDefaults::standard(), [this, done = std::move(done)](PortalScreenCast::Result result) {
            switch (result.outcome) {
            case PortalScreenCast::Outcome::Started: {
                QString error;
                auto stream = PipeWireVideoStream::connect(result.pipeWireFd, result.nodeId, &error);
                if (!stream) {
                    QX_LOGW("screen cast portal: the PipeWire stream cannot be made: {}", error);
                    done({CapturePreparation::Outcome::Unavailable, error});
                    return;
                }
                {
                    std::lock_guard lock(mutex_);
                    stream_ = std::move(stream);
                    portalSize_ = result.size;
                }
                done({CapturePreparation::Outcome::Granted, {}});
                return;
            }
            case PortalScreenCast::Outcome::Refused:
                done({CapturePreparation::Outcome::Refused, result.reason});
                return;
            default:
                done({CapturePreparation::Outcome::Unavailable, result.reason});
                return;
            }
        });
    }

    void endCapture() override
    {
        std::shared_ptr<PipeWireVideoStream> stream;
        {
            std::lock_guard lock(mutex_);
            stream = std::move(stream_);
        }
        stream.reset();
        if (cast_)
            cast_->close();
        x11_->endCapture();
    }

private:
    std::shared_ptr<ScreenSourceProvider> x11_;
    QDBusConnection bus_;
    std::unique_ptr<PortalScreenCast> cast_; // main thread
    std::mutex mutex_;                       // the stream is read by the capture thread
    std::shared_ptr<PipeWireVideoStream> stream_;
    QSize portalSize_;
};

} // namespace

std::shared_ptr<ScreenSourceProvider> portalScreenSourceProvider(std::shared_ptr<ScreenSourceProvider> x11,
                                                                  QDBusConnection bus)
{
    return std::make_shared<PortalScreenSourceProvider>(std::move(x11), std::move(bus));
}

CaptureRoad desktopCaptureRoad()
{
    static const CaptureRoad road = [] {
        const QString sessionType = QString::fromLocal8Bit(qgetenv("XDG_SESSION_TYPE"));
        const bool waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        const bool xwayland =
            !qEnvironmentVariableIsEmpty("DISPLAY") && hasXWayland(x11ScreenSourceProvider()->mainDisplayId());
        const CaptureRoad chosen = captureRoad(sessionType, waylandDisplay, xwayland);
        if (chosen == CaptureRoad::Portal)
            QX_LOGI("screen capture and remote control go through the desktop portal (XDG_SESSION_TYPE={}, "
                    "WAYLAND_DISPLAY {}, XWayland {})",
                    sessionType, waylandDisplay ? "set" : "unset", xwayland ? "yes" : "no");
        return chosen;
    }();
    return road;
}

std::shared_ptr<ScreenSourceProvider> screenSourceProvider()
{
    static const std::shared_ptr<ScreenSourceProvider> provider = [] {
        const auto x11 = x11ScreenSourceProvider();
        if (desktopCaptureRoad() == CaptureRoad::X11)
            return x11;
        return portalScreenSourceProvider(x11, QDBusConnection::sessionBus());
    }();
    return provider;
}

} // namespace quorix::platform
