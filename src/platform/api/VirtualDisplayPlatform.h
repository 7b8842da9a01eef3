#pragma once
// An extra, virtual screen that the client can cast instead of the main one. The platform makes
// a display object from a descriptor; once settings with modes are applied the display appears,
// which the platform reports through the reconfiguration callback together with the vendor and
// product numbers of the descriptor. Releasing the object removes the display.
//
// On Linux the display is a private X server of its own (Xvfb) at the first mode's size; its id is
// its X display number, so the screen capture reads it like any display. See the README for what
// it does not do.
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
};

// Virtual displays as private Xvfb servers (children of this process).
std::shared_ptr<VirtualDisplayPlatform> xvfbVirtualDisplayPlatform();

} // namespace quorix::platform
