// The virtual display as a monitor of the user's own X screen: the framebuffer grows to the right
// by the mode's width (RRSetScreenSize) and a monitor without outputs is defined over the new area
// (RRSetMonitor), so the window manager offers it like a second screen and windows can be moved
// onto it; the capture reads that area. Releasing the display deletes the monitor and shrinks the
// screen back, as long as nobody else changed its size meanwhile. What was changed is handed to a
// keeper as a record, so that a start after a crash can put the desktop back.
//
// Where the server has no RandR 1.5, or its screen cannot grow by the largest mode, there is no
// display: the check before a cast says why, and nothing else is started in its place.
#include "platform/api/VirtualDisplayPlatform.h"

#include "platform/api/CastRecord.h"
#include "platform/api/ScreenSource.h"

#include "platform/linux/PortalScreenSourceProvider.h"
#include "platform/linux/ReconfigurationCallbacks.h"
#include "platform/linux/X11Monitors.h"

#include "base/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace quorix::platform {

namespace {

constexpr int kMaxSide = 32767;         // X coordinates are 16-bit
constexpr std::uint32_t kMaxMm = 100000; // a metre of screen is far beyond any real one
constexpr double kDefaultMmPerPixel = 25.4 / 96.0;

// The size of the screen before the monitor was added, and what it was grown to.
struct DesktopChange {
    std::uint32_t display = 0;
    QSize size;
    std::uint32_t mmWidth = 0;
    std::uint32_t mmHeight = 0;
    QSize grown;
};

QByteArray toRecord(const DesktopChange& c)
{
    QJsonObject o;
    o[QStringLiteral("kind")] = QStringLiteral("randr-monitor");
    o[QStringLiteral("display")] = qint64(c.display);
    o[QStringLiteral("monitor")] = QLatin1String(kX11CastMonitorName);
    o[QStringLiteral("width")] = c.size.width();
    o[QStringLiteral("height")] = c.size.height();
    o[QStringLiteral("mmWidth")] = qint64(c.mmWidth);
    o[QStringLiteral("mmHeight")] = qint64(c.mmHeight);
    o[QStringLiteral("grownWidth")] = c.grown.width();
    o[QStringLiteral("grownHeight")] = c.grown.height();
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<qint64> intIn(const QJsonObject& o, const char* key, qint64 low, qint64 high)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= double(low) && d <= double(high)) || d != std::floor(d))
        return std::nullopt;
    return qint64(d);
}

std::optional<DesktopChange> parseRecord(const QByteArray& record)
{
    if (record.size() > 4096)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(record);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("kind")).toString() != QStringLiteral("randr-monitor")
        || o.value(QStringLiteral("monitor")).toString() != QLatin1String(kX11CastMonitorName))
        return std::nullopt;
    const auto display = intIn(o, "display", 0, 65535);
    const auto width = intIn(o, "width", 1, kMaxSide);
    const auto height = intIn(o, "height", 1, kMaxSide);
    const auto mmWidth = intIn(o, "mmWidth", 0, kMaxMm);
    const auto mmHeight = intIn(o, "mmHeight", 0, kMaxMm);
    const auto grownWidth = intIn(o, "grownWidth", 1, kMaxSide);
    const auto grownHeight = intIn(o, "grownHeight", 1, kMaxSide);
    if (!display || !width || !height || !mmWidth || !mmHeight || !grownWidth || !grownHeight)
        return std::nullopt;
    DesktopChange c;
    c.display = std::uint32_t(*display);
    c.size = QSize(int(*width), int(*height));
    c.mmWidth = std::uint32_t(*mmWidth);
    c.mmHeight = std::uint32_t(*mmHeight);
    c.grown = QSize(int(*grownWidth), int(*grownHeight));
    return c;
}

// A connection to one X display's first screen that speaks RandR 1.5, closed when this goes.
class XLink {
public:
    explicit XLink(std::uint32_t display)
    {
        const QByteArray name = x11DisplayName(display).toLatin1();
        conn_ = xcb_connect(name.constData(), nullptr);
        if (conn_ && !xcb_connection_has_error(conn_)) {
            const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
            if (it.rem && x11HasRandrMonitors(conn_))
                screen_ = it.data;
        }
    }
    ~XLink()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }
    XLink(const XLink&) = delete;
    XLink& operator=(const XLink&) = delete;

    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* conn() const { return conn_; }
    xcb_window_t root() const { return screen_->root; }

    // The root window's size now (the connection's setup keeps the size it had at connecting).
    QSize rootSize() const
    {
        auto* geometry = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root()), nullptr);
        if (!geometry)
            return {};
        const QSize size(geometry->width, geometry->height);
        std::free(geometry);
        return size;
    }
    std::uint32_t mmWidth() const { return screen_->width_in_millimeters; }
    std::uint32_t mmHeight() const { return screen_->height_in_millimeters; }

    std::optional<QSize> maximumSize() const
    {
        auto* range = xcb_randr_get_screen_size_range_reply(conn_, xcb_randr_get_screen_size_range(conn_, root()), nullptr);
        if (!range)
            return std::nullopt;
        const QSize size(range->max_width, range->max_height);
        std::free(range);
        return size;
    }

    xcb_atom_t monitorAtom() const
    {
        const std::size_t length = std::strlen(kX11CastMonitorName);
        auto* atom = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(length), kX11CastMonitorName), nullptr);
        if (!atom)
            return XCB_ATOM_NONE;
        const xcb_atom_t a = atom->atom;
        std::free(atom);
        return a;
    }

    // True when the server took the request; the X error code is logged otherwise.
    bool check(xcb_void_cookie_t cookie, const char* what) const
    {
        xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
        if (!error)
            return true;
        QX_LOGE("RandR {} refused by the X server (error {})", what, int(error->error_code));
        std::free(error);
        return false;
    }

    bool setScreenSize(QSize size, std::uint32_t mmW, std::uint32_t mmH) const
    {
        return check(xcb_randr_set_screen_size_checked(conn_, root(), std::uint16_t(size.width()),
                                                       std::uint16_t(size.height()), mmW, mmH),
                     "screen size");
    }

    void deleteMonitor() const
    {
        if (!x11MonitorArea(conn_, root(), kX11CastMonitorName))
            return;
        check(xcb_randr_delete_monitor_checked(conn_, root(), monitorAtom()), "monitor removal");
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

std::uint32_t scaledMm(std::uint32_t mm, int pixels, int fromPixels)
{
    if (mm == 0 || fromPixels <= 0)
        return std::uint32_t(std::lround(pixels * kDefaultMmPerPixel));
    return std::uint32_t(std::lround(double(mm) * pixels / fromPixels));
}

// Puts the desktop back: the monitor deleted, and the screen at its size before when it still has
// the grown size (a size somebody else set since is theirs).
bool restore(const DesktopChange& change)
{
    XLink x(change.display);
    if (!x.ok())
        return false;
    x.deleteMonitor();
    const QSize now = x.rootSize();
    if (now == change.grown) {
        if (!x.setScreenSize(change.size, change.mmWidth, change.mmHeight))
            return false;
    } else if (now != change.size) {
        QX_LOGW("the X screen is {}x{}, not the {}x{} the cast monitor left; its size stays", now.width(),
                now.height(), change.grown.width(), change.grown.height());
    }
    QX_LOGI("the desktop on {} is back at {}x{} without the cast monitor", x11DisplayName(change.display),
            change.size.width(), change.size.height());
    return true;
}

class DesktopPlatform;

class RandrDisplay : public VirtualDisplay {
public:
    RandrDisplay(std::shared_ptr<DesktopPlatform> platform, std::uint32_t display, VirtualDisplayDescriptor descriptor)
        : platform_(std::move(platform)), display_(display), descriptor_(std::move(descriptor))
    {
    }
    ~RandrDisplay() override;
    bool applySettings(const VirtualDisplaySettings& settings) override;
    bool setMode(const VirtualDisplayMode& mode) override;

private:
    bool show(const VirtualDisplayMode& mode);
    std::uint32_t id() const { return kX11MonitorDisplayBit | display_; }

    std::shared_ptr<DesktopPlatform> platform_;
    std::uint32_t display_;
    VirtualDisplayDescriptor descriptor_;
    std::optional<DesktopChange> change_; // set while the desktop carries the monitor
};

class DesktopPlatform : public VirtualDisplayPlatform, public std::enable_shared_from_this<DesktopPlatform> {
public:
    explicit DesktopPlatform(DesktopChangeKeeper keeper) : keeper_(std::move(keeper)) {}

    int registerReconfigurationCallback(ReconfigurationCallback callback) override
    {
        return callbacks_.add(std::move(callback));
    }

    void unregisterReconfigurationCallback(int token) override
    {
        callbacks_.remove(token);
    }

    std::unique_ptr<VirtualDisplay> createDisplay(const VirtualDisplayDescriptor& descriptor, QString* error) override
    {
        const std::optional<std::uint32_t> display = mainDisplay();
        const QString refusal = display ? whyNoMonitor(*display, descriptor.maxPixels) : QStringLiteral("DISPLAY is not set");
        if (refusal.isEmpty()) {
            QX_LOGI("virtual display: a monitor added to the desktop on {} (RandR 1.5, room for {}x{})",
                    x11DisplayName(*display), descriptor.maxPixels.width(), descriptor.maxPixels.height());
            return std::make_unique<RandrDisplay>(shared_from_this(), *display, descriptor);
        }
        if (error)
            *error = QStringLiteral("the desktop cannot be extended: %1").arg(refusal);
        return nullptr;
    }

    void checkAvailable(const VirtualDisplayDescriptor& descriptor, std::function<void(QString)> done) override
    {
        const std::optional<std::uint32_t> display = mainDisplay();
        const QString refusal = display ? whyNoMonitor(*display, descriptor.maxPixels) : QStringLiteral("DISPLAY is not set");
        done(refusal.isEmpty() ? QString() : QStringLiteral("the desktop cannot be extended: %1").arg(refusal));
    }

    QSizeF currentModeSize(std::uint32_t displayId) override
    {
        const QSize size = x11ScreenSourceProvider()->displaySize(displayId);
        return size.isEmpty() ? QSizeF() : QSizeF(size);
    }

    void report(const DisplayChange& change) { callbacks_.report(change); }

    void keep(const QByteArray& record) const
    {
        if (keeper_)
            keeper_(record);
    }

private:
    static std::optional<std::uint32_t> mainDisplay()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return std::nullopt;
        return x11ScreenSourceProvider()->mainDisplayId();
    }

    // Empty when a monitor of `room` fits beside the screen of `display`; the reason otherwise.
    static QString whyNoMonitor(std::uint32_t display, QSize room)
    {
        XLink x(display);
        if (!x.ok())
            return QStringLiteral("the X display %1 cannot be opened or has no RandR 1.5").arg(x11DisplayName(display));
        const std::optional<QSize> maximum = x.maximumSize();
        const QSize now = x.rootSize();
        if (!maximum || now.isEmpty())
            return QStringLiteral("the X server does not tell its screen sizes");
        if (now.width() + room.width() > maximum->width() || room.height() > maximum->height())
            return QStringLiteral("the screen (%1x%2) cannot grow by %3x%4 (at most %5x%6)")
                .arg(now.width()).arg(now.height()).arg(room.width()).arg(room.height())
                .arg(maximum->width()).arg(maximum->height());
        if (x11MonitorArea(x.conn(), x.root(), kX11CastMonitorName))
            return QStringLiteral("a monitor \"%1\" is already on the desktop").arg(QLatin1String(kX11CastMonitorName));
        return {};
    }

    DesktopChangeKeeper keeper_;
    ReconfigurationCallbacks callbacks_;
};

bool RandrDisplay::applySettings(const VirtualDisplaySettings& settings)
{
    if (settings.modes.empty() || change_)
        return false;
    if (!show(settings.modes.front()))
        return false;
    platform_->report({id(), DisplayAdd, descriptor_.vendorID, descriptor_.productID});
    return true;
}

bool RandrDisplay::setMode(const VirtualDisplayMode& mode)
{
    if (!change_)
        return false;
    if (!show(mode)) {
        // A refused mode before any change leaves the monitor as it was; one that failed halfway
        // has put the desktop back, and the display is gone.
        if (!change_)
            platform_->report({id(), DisplayRemove, descriptor_.vendorID, descriptor_.productID});
        return false;
    }
    platform_->report({id(), DisplaySetMode, descriptor_.vendorID, descriptor_.productID});
    return true;
}

bool RandrDisplay::show(const VirtualDisplayMode& mode)
{
    if (mode.width <= 0 || mode.height <= 0 || mode.width > descriptor_.maxPixels.width()
        || mode.height > descriptor_.maxPixels.height())
        return false;
    XLink x(display_);
    if (!x.ok()) {
        QX_LOGE("the X display {} cannot be opened for the cast monitor", x11DisplayName(display_));
        return false;
    }
    DesktopChange change;
    if (change_) {
        change = *change_;
    } else {
        change.display = display_;
        change.size = x.rootSize();
        change.mmWidth = x.mmWidth();
        change.mmHeight = x.mmHeight();
    }
    const std::optional<QSize> maximum = x.maximumSize();
    const QSize grown(change.size.width() + mode.width, std::max(change.size.height(), mode.height));
    if (change.size.isEmpty() || !maximum || grown.width() > maximum->width() || grown.height() > maximum->height()) {
        QX_LOGE("the screen cannot grow to {}x{} for the cast monitor", grown.width(), grown.height());
        return false;
    }
    // Recorded before anything changes, so that a crash halfway is put back too.
    change.grown = grown;
    platform_->keep(toRecord(change));
    x.deleteMonitor();
    const std::uint32_t mmW = scaledMm(change.mmWidth, grown.width(), change.size.width());
    const std::uint32_t mmH = scaledMm(change.mmHeight, grown.height(), change.size.height());
    if (!x.setScreenSize(grown, mmW, mmH)) {
        restore(change);
        change_.reset();
        platform_->keep({});
        return false;
    }
    xcb_randr_monitor_info_t monitor {};
    monitor.name = x.monitorAtom();
    monitor.primary = 0;
    monitor.automatic = 0;
    monitor.nOutput = 0;
    monitor.x = std::int16_t(change.size.width());
    monitor.y = 0;
    monitor.width = std::uint16_t(mode.width);
    monitor.height = std::uint16_t(mode.height);
    monitor.width_in_millimeters = scaledMm(change.mmWidth, mode.width, change.size.width());
    monitor.height_in_millimeters = scaledMm(change.mmHeight, mode.height, change.size.height());
    if (monitor.name == XCB_ATOM_NONE || !x.check(x11SetMonitorChecked(x.conn(), x.root(), monitor), "monitor")) {
        restore(change);
        change_.reset();
        platform_->keep({});
        return false;
    }
    change_ = change;
    QX_LOGI("cast monitor \"{}\" at {}x{}+{}+0 on {} (screen {}x{})", kX11CastMonitorName, mode.width, mode.height,
            change.size.width(), x11DisplayName(display_), grown.width(), grown.height());
    return true;
}

RandrDisplay::~RandrDisplay()
{
    if (!change_)
        return;
    if (restore(*change_))
        platform_->keep({});
    platform_->report({id(), DisplayRemove, descriptor_.vendorID, descriptor_.productID});
}

} // namespace

std::shared_ptr<VirtualDisplayPlatform> randrVirtualDisplayPlatform(DesktopChangeKeeper keeper)
{
    return std::make_shared<DesktopPlatform>(std::move(keeper));
}

std::shared_ptr<VirtualDisplayPlatform> desktopVirtualDisplayPlatform(DesktopChangeKeeper keeper)
{
    const std::shared_ptr<ScreenSourceProvider> screens = screenSourceProvider();
    if (screens->mainDisplayId() == kPortalDisplayId) {
        QX_LOGI("virtual display: the desktop portal's virtual monitor (a Wayland desktop)");
        return portalVirtualDisplayPlatform(screens);
    }
    return randrVirtualDisplayPlatform(std::move(keeper));
}

DesktopChangeKeeper castRecordKeeper(const QString& castRecordPath)
{
    struct Kept {
        std::mutex mutex;
        QString record; // the one in the cast record now
    };
    auto kept = std::make_shared<Kept>();
    return [castRecordPath, kept](const QByteArray& bytes) {
        std::lock_guard lock(kept->mutex);
        const QString record = QString::fromUtf8(bytes);
        if (record == kept->record)
            return;
        CastRecord cast(castRecordPath);
        // The new record goes in before the old one leaves, so that a crash in between leaves
        // one to put the desktop back by.
        if (!record.isEmpty())
            cast.noteMonitor(record);
        if (!kept->record.isEmpty())
            cast.forgetMonitor(kept->record);
        kept->record = record;
    };
}

bool isDesktopChangeRecord(const QByteArray& record)
{
    return parseRecord(record).has_value();
}

bool restoreDesktopChange(const QByteArray& record)
{
    const std::optional<DesktopChange> change = parseRecord(record);
    if (!change) {
        QX_LOGW("the record of the cast monitor is not one this client wrote; nothing put back");
        return false;
    }
    return restore(*change);
}

} // namespace quorix::platform
