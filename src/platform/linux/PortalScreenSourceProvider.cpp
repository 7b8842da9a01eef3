/*
 * Shares the desktop through the desktop portal and presents it to the capture and
 * extended-display code under two fixed display ids, handing other ids to the X11 provider.
 * Preparing runs a portal session whose result becomes a PipeWire stream; opening a source then
 * only attaches to that stream, so a granted preparation has to come first. Both ids follow the
 * same path but keep their own session, restore token and sizes. Sessions belong to the main
 * thread, while a mutex guards what the capture thread reads. Which road the process takes, portal
 * or X11, is settled once, on first use.
 */
#include "platform/linux/PortalScreenSourceProvider.h"

#include "platform/linux/PipeWireVideoStream.h"
#include "platform/linux/PortalScreenCast.h"
#include "platform/linux/ReconfigurationCallbacks.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/UserDefaults.h"

#include <unistd.h>

#include <mutex>

namespace quorix::platform {
namespace {

// What one portal session shares: the main screen (a monitor the user picks) or the extended
// display (a virtual monitor the compositor makes for the cast).
struct Share {
    std::uint32_t types = kSourceMonitor;
    // One key for each share: a token restores once, so a common key would let one session use up
    // or overwrite the other's choice.
    const char* tokenKey = kScreenCastRestoreTokenKey;
    std::unique_ptr<PortalScreenCast> cast;        // main thread
    std::shared_ptr<PipeWireVideoStream> stream;   // under the provider's mutex
    QSize portalSize;                              // under the provider's mutex
    // Stays empty for the main screen, whose size comes from the stream or the portal.
    QSize wanted;                                  // the size asked of a virtual monitor
};

class PortalScreenSourceProvider : public ScreenSourceProvider,
                                   public std::enable_shared_from_this<PortalScreenSourceProvider> {
public:
    PortalScreenSourceProvider(std::shared_ptr<ScreenSourceProvider> x11, QDBusConnection bus)
        : x11_(std::move(x11)), bus_(std::move(bus))
    {
        virtual_.types = kSourceVirtual;
        virtual_.tokenKey = kExtendedDisplayRestoreTokenKey;
    }

    std::uint32_t mainDisplayId() override { return kPortalDisplayId; }

    // The size the stream reports wins, then the one the portal listed at the start. Without a
    // stream the portal's size is returned even when empty, so a size that was merely asked for is
    // not reported for a monitor that does not exist.
    QSize displaySize(std::uint32_t displayId) override
    {
        Share* share = shareOf(displayId);
        if (!share)
            return x11_->displaySize(displayId);
        std::lock_guard lock(mutex_);
        if (share->stream && !share->stream->size().isEmpty())
            return share->stream->size();
        if (!share->portalSize.isEmpty() || !share->stream)
            return share->portalSize;
        // For example, 1920 x 1080 was asked for, the stream exists but has no size yet and the
        // portal listed none: the answer is 1920 x 1080.
        return share->wanted; // a virtual monitor before its size is settled: the size asked for
    }

    // The main screen is listed even before it is shared, so that it can be chosen and prepared;
    // the virtual monitor only while its stream is alive.
    std::vector<std::uint32_t> displays() override
    {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> ids {kPortalDisplayId};
        if (virtual_.stream && virtual_.stream->isAlive())
            ids.push_back(kPortalVirtualDisplayId);
        return ids;
    }

    // Starts no session and shows no dialog. It fails with the stream's own failure text when the
    // stream has died, and with a fixed text when none was prepared or it has been ended.
    std::unique_ptr<ScreenSource> open(std::uint32_t displayId, bool showCursor, QString* error) override
    {
        Share* share = shareOf(displayId);
        if (!share)
            return x11_->open(displayId, showCursor, error);
        std::lock_guard lock(mutex_);
        if (!share->stream || !share->stream->isAlive()) {
            if (error)
                *error = share->stream ? share->stream->failure()
                                       : QStringLiteral("the screen is not shared through the desktop portal");
            return nullptr;
        }
        // Every source of the cast shares the one stream (a capture restart opens again).
        return pipeWireScreenSource(share->stream, share->portalSize.isEmpty() ? share->wanted : share->portalSize);
    }

    QString desktopHiddenReason(std::uint32_t displayId) override
    {
        return shareOf(displayId) ? QString() : x11_->desktopHiddenReason(displayId);
    }

    void prepareCapture(std::uint32_t displayId, std::function<void(CapturePreparation)> done) override
    {
        Share* share = shareOf(displayId);
        if (!share) {
            x11_->prepareCapture(displayId, std::move(done));
            return;
        }
        prepare(*share, std::move(done));
    }

    // Ends both shares, so an extended display loses its stream along with the main screen.
    void endCapture() override
    {
        end(main_);
        end(virtual_);
        x11_->endCapture();
    }

    // ---- the extended display: a virtual monitor of the compositor's own

    void checkVirtual(std::function<void(QString)> done)
    {
        // The types are a bit set: 3 (monitor and window) has no bit 4 and gives the refusal
        // naming 3, while 7 passes. An empty text passed to done means the desktop can be
        // extended.
        queryPortalSourceTypes(bus_, Timing::main(), PortalScreenCast::kCallTimeout,
                               [done = std::move(done)](std::optional<std::uint32_t> types, QString reason) {
                                   if (!types)
                                       done(QStringLiteral("the desktop cannot be extended: %1").arg(reason));
                                   else if (!(*types & kSourceVirtual))
                                       done(QStringLiteral("the desktop cannot be extended: the desktop portal offers "
                                                           "no virtual monitor (source types %1)")
                                                .arg(*types));
                                   else
                                       done({});
                               });
    }

    void prepareVirtual(QSize size, std::function<void(CapturePreparation)> done)
    {
        {
            // A live virtual monitor keeps its size, because prepare() grants it as it is; a new
            // size counts only for a new session. The lock ends with this block since prepare()
            // takes the same non-recursive mutex.
            std::lock_guard lock(mutex_);
            if (!(virtual_.stream && virtual_.stream->isAlive()))
                virtual_.wanted = size;
        }
        prepare(virtual_, std::move(done));
    }

    bool virtualShared()
    {
        std::lock_guard lock(mutex_);
        return virtual_.stream && virtual_.stream->isAlive();
    }

    // From any thread: the virtual monitor goes (the compositor removes it with the session).
    void endVirtual()
    {
        // The session is main-thread state, so the end is sent there. The weak pointer makes the
        // task do nothing if the provider is gone by then.
        const std::weak_ptr<PortalScreenSourceProvider> weak = weak_from_this();
        dispatchMain([weak] {
            if (auto self = weak.lock())
                self->end(self->virtual_);
        });
    }

private:
    // Null means the id is not the portal's, and the callers then turn to the X11 provider.
    Share* shareOf(std::uint32_t displayId)
    {
        if (displayId == kPortalDisplayId)
            return &main_;
        if (displayId == kPortalVirtualDisplayId)
            return &virtual_;
        return nullptr;
    }

    // A live stream is granted again without a new session or dialog. Otherwise a dead stream is
    // dropped and a portal session is run, and done hears the outcome once the stream is connected
    // or the attempt has failed.
    void prepare(Share& share, std::function<void(CapturePreparation)> done)
    {
        QSize wanted;
        {
            std::lock_guard lock(mutex_);
            if (share.stream && share.stream->isAlive()) {
                done({CapturePreparation::Outcome::Granted, {}});
                return;
            }
            share.stream.reset();
            // Copied under the lock so that the stream is later connected with the size this
            // request was made for. It is empty for the main screen.
            wanted = share.wanted;
        }
        // Points at a member of the provider, so the address holds as long as the provider does.
        Share* at = &share;
        // Replacing the cast destroys the previous one, which closes its session.
        share.cast = std::make_unique<PortalScreenCast>(bus_);
        share.cast->setSourceTypes(share.types);
        const QString tokenKey = QLatin1String(share.tokenKey);
        share.cast->start(UserDefaults::standard().string(tokenKey),
                          [this, at, wanted, tokenKey, done = std::move(done)](PortalScreenCast::Result result) {
            switch (result.outcome) {
            case PortalScreenCast::Outcome::Started: {
                // A token restores once: the new one is for the next session.
                if (!result.restoreToken.isEmpty())
                    UserDefaults::standard().setValue(tokenKey, result.restoreToken);
                QString error;
                auto stream = PipeWireVideoStream::connect(result.pipeWireFd, result.nodeId, &error, wanted);
                if (!stream) {
                    QX_LOGW("screen cast portal: the PipeWire stream cannot be made: {}", error);
                    done({CapturePreparation::Outcome::Unavailable, error});
                    return;
                }
                {
                    // The stream and its size are published together, so a reader under the lock
                    // never pairs the new stream with the old size.
                    std::lock_guard lock(mutex_);
                    at->stream = std::move(stream);
                    at->portalSize = result.size;
                }
                done({CapturePreparation::Outcome::Granted, {}});
                return;
            }
            case PortalScreenCast::Outcome::Refused:
                done({CapturePreparation::Outcome::Refused, result.reason});
                return;
            // No portal, a time-out and a portal error all count as unavailable; only a refusal is
            // told apart.
            default:
                done({CapturePreparation::Outcome::Unavailable, result.reason});
                return;
            }
        });
    }

    // Can be called when nothing is shared. The wanted size and the closed cast stay until the
    // next preparation replaces them.
    void end(Share& share)
    {
        std::shared_ptr<PipeWireVideoStream> stream;
        {
            std::lock_guard lock(mutex_);
            // Moved out under the lock but released after it, so that tearing down the stream does
            // not hold up a thread waiting for the mutex. The provider lets go of the stream
            // before the session is closed.
            stream = std::move(share.stream);
            share.portalSize = {};
        }
        stream.reset();
        if (share.cast)
            share.cast->close();
    }

    std::shared_ptr<ScreenSourceProvider> x11_;
    QDBusConnection bus_;
    std::mutex mutex_; // the streams are read by the capture thread
    Share main_;
    Share virtual_;
};

// The extended display on a Wayland desktop: the portal's virtual monitor, asked for (with its
// dialog) before the display is made; the display appears as soon as its settings are applied and
// goes, with the portal's session, when it is let go. It keeps the size it was asked for.
class PortalVirtualDisplayPlatform : public VirtualDisplayPlatform,
                                     public std::enable_shared_from_this<PortalVirtualDisplayPlatform> {
public:
    explicit PortalVirtualDisplayPlatform(std::shared_ptr<PortalScreenSourceProvider> screens)
        : screens_(std::move(screens))
    {
    }

    int registerReconfigurationCallback(ReconfigurationCallback callback) override
    {
        return callbacks_.add(std::move(callback));
    }
    void unregisterReconfigurationCallback(int token) override
    {
        callbacks_.remove(token);
    }
    // Makes only the object: no portal call happens here. The display shares ownership of the
    // platform, which keeps the provider and the callbacks alive until its destructor has used
    // them.
    std::unique_ptr<VirtualDisplay> createDisplay(const VirtualDisplayDescriptor& descriptor, QString*) override
    {
        return std::make_unique<Display>(shared_from_this(), descriptor);
    }
    QSizeF currentModeSize(std::uint32_t displayId) override
    {
        if (displayId != kPortalVirtualDisplayId)
            return {};
        const QSize size = screens_->displaySize(displayId);
        return size.isEmpty() ? QSizeF() : QSizeF(size);
    }
    void checkAvailable(const VirtualDisplayDescriptor&, std::function<void(QString)> done) override
    {
        screens_->checkVirtual(std::move(done));
    }
    // Must have been granted before the display's settings are applied; only the width and height
    // of the mode reach the portal side.
    void prepareDisplay(const VirtualDisplayMode& mode, std::function<void(CapturePreparation)> done) override
    {
        screens_->prepareVirtual(QSize(mode.width, mode.height), std::move(done));
    }

private:
    class Display : public VirtualDisplay {
    public:
        Display(std::shared_ptr<PortalVirtualDisplayPlatform> platform, VirtualDisplayDescriptor descriptor)
            : platform_(std::move(platform)), descriptor_(std::move(descriptor))
        {
        }
        ~Display() override
        {
            // A display that never appeared reports no removal, so each removal follows an
            // addition.
            if (!shown_)
                return;
            platform_->screens_->endVirtual();
            platform_->report({kPortalVirtualDisplayId, DisplayRemove, descriptor_.vendorID, descriptor_.productID});
        }
        // Succeeds at most once, and only while the virtual monitor is shared. The modes need only
        // be present: their sizes are not read, as the size was settled in prepareDisplay().
        bool applySettings(const VirtualDisplaySettings& settings) override
        {
            if (settings.modes.empty() || shown_)
                return false;
            if (!platform_->screens_->virtualShared()) {
                QX_LOGE("virtual display: the desktop portal shares no virtual monitor");
                return false;
            }
            shown_ = true;
            platform_->report({kPortalVirtualDisplayId, DisplayAdd, descriptor_.vendorID, descriptor_.productID});
            return true;
        }

    private:
        std::shared_ptr<PortalVirtualDisplayPlatform> platform_;
        VirtualDisplayDescriptor descriptor_;
        bool shown_ = false;
    };

    void report(const DisplayChange& change) { callbacks_.report(change); }

    std::shared_ptr<PortalScreenSourceProvider> screens_;
    ReconfigurationCallbacks callbacks_;
};

} // namespace

std::shared_ptr<ScreenSourceProvider> portalScreenSourceProvider(std::shared_ptr<ScreenSourceProvider> x11,
                                                                  QDBusConnection bus)
{
    return std::make_shared<PortalScreenSourceProvider>(std::move(x11), std::move(bus));
}

// Gives null when the provider is not the portal's, as on the X11 road. Otherwise the platform
// shares that very provider, so the display it announces can be opened for capture there.
std::shared_ptr<VirtualDisplayPlatform> portalVirtualDisplayPlatform(std::shared_ptr<ScreenSourceProvider> screens)
{
    auto portal = std::dynamic_pointer_cast<PortalScreenSourceProvider>(std::move(screens));
    if (!portal)
        return nullptr;
    return std::make_shared<PortalVirtualDisplayPlatform>(std::move(portal));
}

CaptureRoad desktopCaptureRoad()
{
    // Worked out on the first call and kept for the life of the process; later changes to the
    // environment have no effect. Initialisation of a local static is thread-safe.
    static const CaptureRoad road = [] {
        const QString sessionType = QString::fromLocal8Bit(qgetenv("XDG_SESSION_TYPE"));
        const bool waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        // The X11 side is asked for its main display only when DISPLAY is set.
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
    // One provider serves the whole process, so that preparing and opening meet on the same
    // streams. The session bus is fetched here only on the portal road.
    static const std::shared_ptr<ScreenSourceProvider> provider = [] {
        const auto x11 = x11ScreenSourceProvider();
        if (desktopCaptureRoad() == CaptureRoad::X11)
            return x11;
        return portalScreenSourceProvider(x11, QDBusConnection::sessionBus());
    }();
    return provider;
}

} // namespace quorix::platform
