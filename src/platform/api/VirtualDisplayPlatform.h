#pragma once
// An extra, virtual screen that the client can cast instead of the main one. The platform makes
// a display object from a descriptor; once settings with modes are applied the display appears,
// which the platform reports through the reconfiguration callback together with the vendor and
// product numbers of the descriptor. Releasing the object removes the display.
//
// On Linux the display is a monitor added to the user's own X screen where the server speaks
// RandR 1.5 and the screen may grow by the largest mode (the framebuffer grows to the right and a
// monitor is defined over the new area, so the window manager offers it like a second screen);
// its id is that monitor's display id for the screen capture. On a Wayland desktop it is the
// virtual monitor the desktop portal makes for a screen cast of the virtual source type, which the
// compositor extends the desktop to. Where neither is possible there is no extended display: a
// display the user could not move windows onto would cast nothing of use.
#include "platform/api/ScreenSource.h"

#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorix::platform {

struct VirtualDisplayDescriptor {
    QString name;
    QSize maxPixels;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNum = 0;
};

struct VirtualDisplayMode {
    int width = 0;
    int height = 0;
    double refreshRate = 0;
};

struct VirtualDisplaySettings {
    int hiDPI = 0;
    std::vector<VirtualDisplayMode> modes;
};

// Flags of a reconfiguration report (as a display system reports them).
enum DisplayChangeFlags : std::uint32_t {
    DisplayBeginConfiguration = 1u << 0,
    DisplaySetMode = 1u << 3,
    DisplayAdd = 1u << 4,
    DisplayRemove = 1u << 5,
    DisplayDesktopShapeChanged = 1u << 12,
};

struct DisplayChange {
    std::uint32_t displayId = 0;
    std::uint32_t flags = 0;
    std::uint32_t vendorNumber = 0;
    std::uint32_t modelNumber = 0;
};

class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default; // removes the display
    // Applies the settings; the display appears (asynchronously) with the first mode.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
    // Gives the display another mode once it is there (reported with the set-mode flag); false when
    // this display cannot change its mode or the mode does not fit.
    virtual bool setMode(const VirtualDisplayMode& mode) { (void)mode; return false; }
};

class VirtualDisplayPlatform {
public:
    using ReconfigurationCallback = std::function<void(const DisplayChange&)>;
    virtual ~VirtualDisplayPlatform() = default;

    // The callback may run on any thread. Returns a token for unregistering.
    virtual int registerReconfigurationCallback(ReconfigurationCallback callback) = 0;
    virtual void unregisterReconfigurationCallback(int token) = 0;
    // None when the display object cannot be made (the reason in `error`).
    virtual std::unique_ptr<VirtualDisplay> createDisplay(const VirtualDisplayDescriptor& descriptor, QString* error) = 0;
    // The size of the display's current mode; empty when unknown.
    virtual QSizeF currentModeSize(std::uint32_t displayId) = 0;

    // Whether this desktop can take a display of `descriptor` at all, asked before anything else of
    // a cast: `done` runs once on the main thread (maybe at once) with an empty text when it can,
    // and with the reason when it cannot (an X screen that cannot grow, a portal without virtual
    // monitors). Called on the main thread.
    virtual void checkAvailable(const VirtualDisplayDescriptor& descriptor, std::function<void(QString reason)> done)
    {
        (void)descriptor;
        done({});
    }
    // What the display needs before it is made, on the main thread: on a Wayland desktop the
    // portal's dialog for a virtual monitor of `mode`'s size, which takes as long as the user does.
    // `done` runs once on the main thread.
    virtual void prepareDisplay(const VirtualDisplayMode& mode, std::function<void(CapturePreparation)> done)
    {
        (void)mode;
        done({});
    }
};

// What adding a monitor changed on the user's desktop, as a text record: handed to the keeper when
// the monitor is added or resized, and an empty record once the desktop is as it was again. A
// keeper stores it where the next start finds it after a crash.
using DesktopChangeKeeper = std::function<void(const QByteArray& record)>;

// A keeper that writes each record into the cast record (CastRecord, at `castRecordPath`) as one of
// its monitors, the newest in place of the one before, and forgets it on the empty record; the
// next start hands what is left to restoreDesktopChange().
DesktopChangeKeeper castRecordKeeper(const QString& castRecordPath);

// The virtual displays of this desktop: on a Wayland desktop the desktop portal's virtual monitors
// (portalVirtualDisplayPlatform over screenSourceProvider()), else monitors of the user's own X
// screen ($DISPLAY) where RandR allows it, and none where it does not (checkAvailable says why).
// `keeper` may be empty.
std::shared_ptr<VirtualDisplayPlatform> desktopVirtualDisplayPlatform(DesktopChangeKeeper keeper = nullptr);
// Monitors of the user's own X screen through RandR only.
std::shared_ptr<VirtualDisplayPlatform> randrVirtualDisplayPlatform(DesktopChangeKeeper keeper = nullptr);

// Puts the desktop back as a record says (the monitor removed, the screen at its size before) when
// it still shows the change; false when the record is not one or the X display cannot be reached.
bool restoreDesktopChange(const QByteArray& record);
// Whether `record` is one that restoreDesktopChange() can read.
bool isDesktopChangeRecord(const QByteArray& record);

} // namespace quorix::platform
