#pragma once
// The one owner of the virtual extended display: makes it (with a time-out for it to appear),
// knows its id and size, tells the capture streams when its mode changes
// ("QXVirtualDisplayResolutionChanged" on the main thread) and removes it. All of its work runs on
// the queue "com.QuorixPub.virtualDisplaySyncQueue"; completions run on the main thread, once.
#include "platform/api/VirtualDisplayPlatform.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class SerialQueue;

struct QXVirtualDisplayError {
    static constexpr const char* kDomain = "QXVirtualDisplayError";
    int code = 0; // -1 the display object was not made, -2 it did not appear in time
    QString description;
};

class QXVirtualDisplayManager {
public:
    using Completion = std::function<void(bool success, std::optional<QXVirtualDisplayError> error)>;

    static constexpr std::uint32_t kVendorID = 13398;  // 0x3456
    static constexpr std::uint32_t kProductID = 4660;  // 0x1234

    static QXVirtualDisplayManager& sharedManager();
    explicit QXVirtualDisplayManager(std::shared_ptr<platform::VirtualDisplayPlatform> platform);
    ~QXVirtualDisplayManager();
    QXVirtualDisplayManager(const QXVirtualDisplayManager&) = delete;
    QXVirtualDisplayManager& operator=(const QXVirtualDisplayManager&) = delete;

    // `apply`: give the display its modes (it appears only then). The completion runs on the main
    // thread with the outcome; a failure also cleans up.
    void createVirtualDisplayAsync(bool apply, double timeoutSeconds, Completion completion);
    void cleanupVirtualDisplay();
    // Whether this desktop can take the display at all (main thread): `done` runs once on the main
    // thread with an empty text when it can, else with the reason.
    void checkVirtualDisplay(std::function<void(QString reason)> done);
    // What must happen before a creation with modes, on the main thread (on a Wayland desktop the
    // system's dialog for a virtual monitor of the chosen mode's size, as long as the user takes);
    // `done` runs once on the main thread. Ready or Granted at once while the display is there.
    void prepareVirtualDisplay(std::function<void(platform::CapturePreparation)> done);
    // Chooses another of the display's modes (an index into settings().modes): the display shows it
    // at once when it is there, else as soon as it appears, before its creation completes. The
    // capture streams hear of the new size through "QXVirtualDisplayResolutionChanged". `done` runs
    // on the main thread with whether the mode was taken (false: no such mode, or the display
    // refused it and keeps the mode it had).
    void setVirtualDisplayMode(std::size_t modeIndex, std::function<void(bool)> done = nullptr);
    // The chosen mode's index (0, the first, until another is chosen).
    std::size_t virtualDisplayMode() const;
    std::uint32_t getVirtualExtendDisplayId() const;
    // The current mode's size; 0 x 0 without a display.
    QSizeF currentVirtualDisplaySize() const;
    bool isCreateSucceed() const;

    static platform::VirtualDisplayDescriptor descriptor();
    static platform::VirtualDisplaySettings settings();
    // "1920 x 1080 60 Hz": how a mode reads in a menu.
    static QString modeTitle(const platform::VirtualDisplayMode& mode);
    // Every mode's title, in the order of settings().modes.
    static QStringList modeTitles();

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<SerialQueue> syncQueue_;
};

} // namespace quorix
