/*
 * Turns pointer, button, wheel and key input into D-Bus calls on the desktop portal. open() runs a
 * PortalScreenCast of the remote-desktop kind, and opened() takes the streams, the granted devices
 * and the session path from its result. The pointer, button, wheel and key methods then pass
 * canPost() and send through notify(), which does not wait for the answer. Keys also need a
 * keymap, loaded on first use from the layout askLocale() fetched. A PortalSessionWatch brings the
 * injector back to closed when the desktop ends the session.
 */
#include "platform/linux/PortalInputInjector.h"

#include "platform/linux/PortalScreenCast.h"
#include "platform/linux/PortalScreenSourceProvider.h"
#include "platform/linux/XkbKeys.h"

#include "platform/api/ScreenSource.h"

#include "base/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>

#include <algorithm>
#include <cmath>

namespace quorix::platform {
namespace {

constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kVerticalAxis = 0;
constexpr std::uint32_t kHorizontalAxis = 1;

// The layout systemd-localed reports is asked once per opening, and waited for at most this long.
constexpr int kLocaleCallTimeoutMs = 2000;

// It is a QObject so that pending D-Bus watchers can be its children: they go when it goes, and no
// answer reaches a destroyed injector.
class PortalInputInjector final : public QObject, public InputInjector {
public:
    PortalInputInjector(QDBusConnection bus, Timing timing, std::chrono::milliseconds callTimeout)
        : bus_(std::move(bus)), timing_(timing), callTimeout_(callTimeout),
          context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
    {
    }

    ~PortalInputInjector() override
    {
        // Members are destroyed only after this body, so keys_ is emptied by hand before the
        // context reference is given up.
        close();
        keys_.reset(nullptr, 0);
        xkb_context_unref(context_);
    }

    void open(std::function<void(InjectorOpening)> done) override
    {
        // A second open() replaces the session of the first.
        close();
        // The layout is read afresh for each session: it may have changed since the last.
        keys_.reset(nullptr, 0);
        // Without this, a keymap that failed to load in an earlier session would never be tried
        // again.
        keymapTried_ = false;
        // Not waited for: the answer usually has the time of the desktop's dialog to arrive.
        // Should loadKeymap() run first, it goes on without the reported layout.
        askLocale();
        session_ = std::make_unique<PortalScreenCast>(bus_, timing_, callTimeout_, PortalScreenCast::Kind::RemoteDesktop);
        session_->start(QString(), [this, done = std::move(done)](PortalScreenCast::Result result) {
            // The caller hears the outcome last, after a failed opening was cleaned up, so
            // isOpen() already agrees with what `done` is told.
            const InjectorOpening outcome = opened(result);
            if (outcome != InjectorOpening::Open)
                close();
            if (done)
                done(outcome);
        });
    }

    bool isOpen() const override { return open_; }

    void close() override
    {
        // The watch goes first, so the end of our own session is not reported back as one the
        // desktop made. All steps accept an injector that is not open, which lets the destructor
        // and open() call this freely. pending_ is left alone, for calls already sent still count
        // themselves down.
        watch_.reset();
        sessionPath_.clear();
        open_ = false;
        streams_.clear();
        if (session_) {
            // Closed now; deleted later, for this may run inside the session's own answer.
            session_->close();
            session_.release()->deleteLater();
        }
    }

    bool desktopAsksEachTime() const override { return true; }

    // The last position sent, not one read from the desktop; opened() starts it at the centre of
    // the first stream.
    QPointF pointerPosition() override { return pointer_; }

    std::vector<QRectF> displays() override
    {
        std::vector<QRectF> bounds;
        for (const Stream& s : streams_)
            bounds.push_back(s.bounds);
        // Callers get at least one rectangle, even while no session is open.
        if (bounds.empty())
            bounds.push_back(QRectF(0, 0, 1, 1));
        return bounds;
    }

    // The extended display is not offered through the portal here: the main screen stands in.
    std::optional<QRectF> displayBounds(std::int64_t) override { return std::nullopt; }

    void movePointer(QPointF to) override
    {
        if (!canPost(kDevicePointer))
            return;
        // A point outside all streams is pulled to the edge of the first one. With a stream at x
        // 1920 and 2560 wide, x 2000 is sent as 80, and in the first stream x -5 becomes its left
        // edge. The right limit is the last pixel, left + width - 1; portalStreamBounds() gives no
        // side below 1, so the clamp limits cannot cross.
        const Stream& stream = streamAt(to);
        const QRectF& b = stream.bounds;
        pointer_ = QPointF(std::clamp(to.x(), b.left(), b.left() + b.width() - 1),
                           std::clamp(to.y(), b.top(), b.top() + b.height() - 1));
        notify(QStringLiteral("NotifyPointerMotionAbsolute"),
               {stream.nodeId, pointer_.x() - b.left(), pointer_.y() - b.top()});
    }

    void postButton(MouseButton button, bool down, QPointF at) override
    {
        if (!canPost(kDevicePointer))
            return;
        // The portal's button call carries no position, so the pointer has to be moved there
        // first.
        if (at != pointer_)
            movePointer(at);
        const std::int32_t code =
            button == MouseButton::Left ? kButtonLeft : button == MouseButton::Right ? kButtonRight : kButtonMiddle;
        notify(QStringLiteral("NotifyPointerButton"), {code, down ? kPressed : kReleased});
    }

    void postScroll(int vertical, int horizontal) override
    {
        if (!canPost(kDevicePointer))
            return;
        // Positive amounts scroll up or left; the portal's steps count down or right.
        if (const int steps = wheelSteps(vertical))
            notify(QStringLiteral("NotifyPointerAxisDiscrete"), {kVerticalAxis, -steps});
        // The axes are sent as separate calls, and an amount that makes no whole step sends
        // nothing. Three steps to the left go out as -3.
        if (const int steps = wheelSteps(horizontal))
            notify(QStringLiteral("NotifyPointerAxisDiscrete"), {kHorizontalAxis, -steps});
    }

    void postKey(std::uint16_t virtualKey, bool down, unsigned modifiers) override
    {
        if (!canPost(kDeviceKeyboard) || !loadKeymap())
            return;
        // The keysym the key gives with the modifiers: the desktop finds the key and the modifiers
        // that type it in its own keymap.
        const xkb_keysym_t sym = keys_.keysym(virtualKey, modifiers);
        // A key that gives no symbol in this layout is dropped, as there is nothing to name it by.
        if (sym == XKB_KEY_NoSymbol)
            return;
        notify(QStringLiteral("NotifyKeyboardKeysym"), {std::int32_t(sym), down ? kPressed : kReleased});
    }

    void beep() override
    {
        // Logged once in the injector's life; unlike the other log flags, this one is not cleared
        // by a new session.
        if (!loggedBeep_)
            QX_LOGI("remote desktop portal: no bell to ring on this desktop");
        loggedBeep_ = true;
    }

    QByteArray currentKeyboardLayout() override
    {
        loadKeymap();
        return keys_.name();
    }

    std::optional<char16_t> translateKey(std::uint16_t virtualKey, unsigned modifiers) override
    {
        // Needs a keymap but no open session, so keys can be translated before or between
        // sessions.
        if (!loadKeymap())
            return std::nullopt;
        return keys_.translate(virtualKey, modifiers);
    }

private:
    void onClosed()
    {
        QX_LOGI("remote desktop portal: the desktop ended the remote-control session");
        // This call was queued, so close() may have run in the meantime; then nothing is left to
        // do.
        if (!open_)
            return;
        close();
    }

    struct Stream {
        std::uint32_t nodeId;
        QRectF bounds;
    };

    // Turns the portal's result into the injector's state. A stream without a usable size is
    // skipped, and at least one must remain, for streamAt() falls back on the first. The pointer
    // is required, while a missing keyboard only makes canPost() drop keys. On any outcome but
    // Open the caller runs close(), which clears the streams gathered here.
    InjectorOpening opened(const PortalScreenCast::Result& result)
    {
        using Outcome = PortalScreenCast::Outcome;
        if (result.outcome == Outcome::Refused || result.outcome == Outcome::Failed)
            return InjectorOpening::Refused;
        if (result.outcome != Outcome::Started)
            return InjectorOpening::Unavailable;
        for (const PortalStream& s : result.streams)
            if (const std::optional<QRect> bounds = portalStreamBounds(s))
                streams_.push_back({s.nodeId, QRectF(*bounds)});
        if (streams_.empty()) {
            QX_LOGW("remote desktop portal: no stream with a size to place the pointer in");
            return InjectorOpening::Unavailable;
        }
        if (!(result.devices & kDevicePointer)) {
            QX_LOGW("remote desktop portal: the desktop granted no pointer (devices {})", result.devices);
            return InjectorOpening::Refused;
        }
        if (!(result.devices & kDeviceKeyboard))
            QX_LOGW("remote desktop portal: the desktop granted no keyboard: keys are dropped");
        devices_ = result.devices;
        pointer_ = streams_.front().bounds.center();
        sessionPath_ = session_->sessionHandle();
        watch_ = std::make_unique<PortalSessionWatch>(bus_, sessionPath_, [this] {
            // Not from inside the watch's own slot: closing destroys it.
            QMetaObject::invokeMethod(this, [this] { onClosed(); }, Qt::QueuedConnection);
        });
        // Set after streams, devices and session path, since canPost() takes it as the sign that
        // all of them are filled.
        open_ = true;
        // Cleared here so that each session logs its own first failure and first drop.
        loggedErrors_ = false;
        loggedDrop_ = false;
        return InjectorOpening::Open;
    }

    bool canPost(std::uint32_t device)
    {
        // Gate for input calls: the session must be open and the device granted. Passing it also
        // means that streams_ is not empty.
        if (!open_ || !(devices_ & device))
            return false;
        // With 255 calls waiting one more may go; at 256 input is dropped, so a desktop that
        // stopped answering cannot make the queue grow without end.
        if (pending_ < kMaxPendingPortalCalls)
            return true;
        if (!loggedDrop_)
            QX_LOGW("remote desktop portal: {} calls wait for the desktop; input is dropped until it answers", pending_);
        loggedDrop_ = true;
        return false;
    }

    // The stream whose part of the desktop holds the point, else the first.
    const Stream& streamAt(QPointF p) const
    {
        for (const Stream& s : streams_)
            if (p.x() >= s.bounds.left() && p.x() < s.bounds.right() && p.y() >= s.bounds.top()
                && p.y() < s.bounds.bottom())
                return s;
        return streams_.front();
    }

    // Sends one call without waiting. QtDBus derives the D-Bus signature from the C++ types of the
    // arguments, so callers must keep them exact: std::uint32_t for nodes, axes and states,
    // std::int32_t for button codes, keysyms and steps, double for positions.
    void notify(const QString& method, const QList<QVariant>& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalRemoteDesktop, method);
        // The session and an options map come before the method's own arguments.
        call << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariantMap();
        for (const QVariant& a : arguments)
            call << a;
        // A portal started anew would not know this session.
        call.setAutoStartService(false);
        // Raised before the call and lowered in `finished`, which also comes for errors and
        // time-outs, so the count cannot stay up after a failed call.
        ++pending_;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
            watcher->deleteLater();
            --pending_;
            if (watcher->isError() && !loggedErrors_) {
                loggedErrors_ = true;
                QX_LOGW("remote desktop portal: {} failed: {} ({}); further failures are not logged", method,
                        watcher->error().message(), watcher->error().name());
            }
        });
    }

    // Asks systemd-localed for the system's keyboard layout, unless XKB_DEFAULT_LAYOUT names one.
    void askLocale()
    {
        // Emptied first, so a failed question leaves no layout from an earlier opening.
        localeModel_.clear();
        localeLayout_.clear();
        localeVariant_.clear();
        localeOptions_.clear();
        if (!qEnvironmentVariableIsEmpty("XKB_DEFAULT_LAYOUT"))
            return;
        QDBusConnection system = QDBusConnection::systemBus();
        // Without a system bus the strings stay empty, and loadKeymap() falls back on xkbcommon's
        // own choice.
        if (!system.isConnected())
            return;
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.locale1"), QStringLiteral("/org/freedesktop/locale1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        get << QStringLiteral("org.freedesktop.locale1");
        auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(get, kLocaleCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            // Too late once a keymap is loaded: the names are read only while it is being built.
            if (reply.type() != QDBusMessage::ReplyMessage || keys_.isLoaded())
                return;
            const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().value(0));
            const auto text = [&](const char* key) {
                const QVariant v = props.value(QLatin1String(key));
                // Layout names are short; anything else is not a layout name.
                const QByteArray s = v.typeId() == QMetaType::QString ? v.toString().toUtf8() : QByteArray();
                return s.size() <= 256 ? s : QByteArray();
            };
            localeModel_ = text("X11Model");
            localeLayout_ = text("X11Layout");
            localeVariant_ = text("X11Variant");
            localeOptions_ = text("X11Options");
        });
    }

    bool loadKeymap()
    {
        // One attempt for each opening; a layout that does not compile is not compiled again at
        // every key press.
        if (keys_.isLoaded() || keymapTried_)
            return keys_.isLoaded();
        keymapTried_ = true;
        // Left all null, this lets xkbcommon use the XKB_DEFAULT_* variables and its built-in
        // defaults. The pointers set below belong to the locale members and are needed only during
        // the call that builds the keymap.
        xkb_rule_names names {};
        if (qEnvironmentVariableIsEmpty("XKB_DEFAULT_LAYOUT") && !localeLayout_.isEmpty()) {
            names.model = localeModel_.isEmpty() ? nullptr : localeModel_.constData();
            names.layout = localeLayout_.constData();
            names.variant = localeVariant_.isEmpty() ? nullptr : localeVariant_.constData();
            names.options = localeOptions_.isEmpty() ? nullptr : localeOptions_.constData();
        }
        // The context is null if xkbcommon could not make one; that ends like a layout it does not
        // know.
        xkb_keymap* keymap = context_ ? xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        if (!keymap) {
            QX_LOGW("remote desktop portal: no keymap for layout \"{}\": keys are dropped", localeLayout_);
            return false;
        }
        return keys_.reset(keymap, 0);
    }

    QDBusConnection bus_;
    Timing timing_;
    std::chrono::milliseconds callTimeout_;
    std::unique_ptr<PortalScreenCast> session_;
    QString sessionPath_;
    std::unique_ptr<PortalSessionWatch> watch_;
    bool open_ = false;
    // Device bits granted by the desktop. They outlast close(), so they mean something only while
    // open_ is set.
    std::uint32_t devices_ = 0;
    std::vector<Stream> streams_;
    // In desktop coordinates, clamped to a stream; notify() gets it relative to that stream.
    QPointF pointer_;
    // Calls sent and not yet answered, counted across sessions.
    int pending_ = 0;
    bool loggedErrors_ = false;
    bool loggedDrop_ = false;
    bool loggedBeep_ = false;
    xkb_context* context_;
    XkbKeys keys_;
    bool keymapTried_ = false;
    QByteArray localeModel_, localeLayout_, localeVariant_, localeOptions_;
};

} // namespace

PortalSessionWatch::PortalSessionWatch(QDBusConnection bus, QString path, std::function<void()> closed)
    : bus_(std::move(bus)), path_(std::move(path)), closed_(std::move(closed))
{
    // The match includes the session's path, so the closing of another session does not run the
    // callback.
    bus_.connect(kPortalService, path_, kPortalSession, QStringLiteral("Closed"), this, SLOT(onClosed()));
}

PortalSessionWatch::~PortalSessionWatch()
{
    bus_.disconnect(kPortalService, path_, kPortalSession, QStringLiteral("Closed"), this, SLOT(onClosed()));
}

void PortalSessionWatch::onClosed()
{
    // The callback must not destroy this watch directly: closed_ is a member and would be
    // destroyed while it runs. PortalInputInjector queues its closing for that reason.
    if (closed_)
        closed_();
}

std::shared_ptr<InputInjector> openPortalInputInjector(QDBusConnection bus, Timing timing,
                                                       std::chrono::milliseconds callTimeout)
{
    return std::make_shared<PortalInputInjector>(std::move(bus), timing, callTimeout);
}

std::shared_ptr<InputInjector> openDesktopInputInjector()
{
    // Only the X11 road has its own injector here; any other answer leads to the portal on the
    // session bus.
    if (desktopCaptureRoad() == CaptureRoad::X11)
        return openX11InputInjector();
    return openPortalInputInjector(QDBusConnection::sessionBus());
}

} // namespace quorix::platform
