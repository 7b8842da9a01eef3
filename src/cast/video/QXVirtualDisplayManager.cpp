/*
 * Creates the virtual display in steps that all run on one serial queue: the reconfiguration
 * callback is registered, the display object is made and given its modes, and then the code waits
 * for the platform to report a display with the expected vendor and product numbers. That report
 * or the time-out, whichever reaches the queue first, settles the creation. Platform callbacks,
 * timers and queued tasks hold the shared state weakly and do nothing once it is gone. The id, the
 * success flag and the chosen mode are atomics, so the getters can read them from other threads
 * without going through the queue.
 */
#include "cast/video/QXVirtualDisplayManager.h"

#include "base/Dispatch.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "platform/api/CastRecord.h"

#include <utility>

namespace quorix {

// Holds the display and the state of its creation, apart from the manager, so that a late callback
// can find out through a weak pointer whether it still exists. Except for post() and the atomics,
// its methods expect to run on syncQueue.
struct QXVirtualDisplayManager::Core : std::enable_shared_from_this<Core> {
    std::shared_ptr<platform::VirtualDisplayPlatform> platform;
    // The manager owns the queue; the core only posts to it while it exists, so that the core may
    // be let go on any thread, the queue's own included.
    std::mutex queueMutex;
    SerialQueue* syncQueue = nullptr;
    // Read from any thread; written on syncQueue.
    std::atomic<std::uint32_t> currentDisplayID {0};
    std::atomic<bool> isCreateSucceed {false};
    // syncQueue only.
    std::unique_ptr<platform::VirtualDisplay> virtualDisplay;
    // Empty when no creation is waiting for its outcome.
    Completion creationHandler;
    // A watcher of 0 means that none is registered. The change handlers test this too, because a
    // report may already be queued when its callback is unregistered.
    int creationWatcher = 0;
    int resolutionWatcher = 0;
    std::uint64_t timerGeneration = 0; // a running time-out holds the value it was started with
    bool timerRunning = false;
    // The mode the user chose (an index into settings().modes); a display that appears takes it.
    std::atomic<std::size_t> chosenMode {0};

    explicit Core(std::shared_ptr<platform::VirtualDisplayPlatform> p) : platform(std::move(p)) {}

    // The lock is held across async() as well as the test, so the destructor cannot take the queue
    // away between the two. Once the pointer is cleared, a task is dropped without running.
    void post(Task task)
    {
        std::lock_guard lock(queueMutex);
        if (syncQueue)
            syncQueue->async(std::move(task));
    }

    void complete(bool success, std::optional<QXVirtualDisplayError> error)
    {
        // Each creation's handler is called once: it is taken out before the call.
        Completion handler = std::move(creationHandler);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
        // the test for a handler in a later complete() relies on that.
        creationHandler = nullptr;
        if (handler)
            dispatchMain([handler, success, error] { handler(success, error); });
    }

    void create(bool apply, double timeoutSeconds, Completion completion)
    {
        // A display that is already there answers at once with success, and the other arguments
        // are not used.
        if (isCreateSucceed) {
            creationHandler = std::move(completion);
            complete(true, std::nullopt);
            return;
        }
        // The clean-up has to come before the new handler is stored, because it empties
        // creationHandler too.
        internalCleanup();
        creationHandler = std::move(completion);
        const std::weak_ptr<Core> weak = weak_from_this();
        // Registered before the display is made, so that its appearance cannot be missed. The
        // report is posted and not handled in place, because the state it changes belongs to
        // syncQueue.
        creationWatcher = platform->registerReconfigurationCallback([weak](const platform::DisplayChange& change) {
            if (auto self = weak.lock())
                self->post([weak, change] {
                    if (auto core = weak.lock())
                        core->onCreationChange(change);
                });
        });
        QString error;
        virtualDisplay = platform->createDisplay(descriptor(), &error);
        // The platform's own text goes to the log; the caller gets code -1 and a fixed
        // description.
        if (!virtualDisplay) {
            QX_LOGE("virtual display object not made: {}", error);
            failWithError(QXVirtualDisplayError {-1, QStringLiteral("Init virtual display error!")});
            return;
        }
        // With modes applied, success has to wait for the display to be reported. Without them it
        // means only that the display object exists: isCreateSucceed stays false and the id stays
        // 0.
        if (apply) {
            if (!virtualDisplay->applySettings(settings())) {
                failWithError(std::nullopt);
                return;
            }
            // A report that arrives during applySettings() waits on the queue behind this task, so
            // the timer has been started by the time succeed() cancels it.
            startTimeoutTimer(timeoutSeconds);
        } else {
            complete(true, std::nullopt);
        }
    }

    // The delay runs out on the main thread and the check is then posted to syncQueue. A timer is
    // never taken back, only outdated: one started with generation 3 does nothing if a clean-up
    // has since raised the counter to 4.
    void startTimeoutTimer(double seconds)
    {
        const std::uint64_t generation = ++timerGeneration;
        timerRunning = true;
        const std::weak_ptr<Core> weak = weak_from_this();
        // Seconds become whole milliseconds, so 1.5 gives 1500, and a negative time-out counts as
        // 0.
        const int ms = int(std::max(0.0, seconds) * 1000.0);
        dispatchMainAfter(ms, [weak, generation] {
            if (auto self = weak.lock())
                self->post([weak, generation] {
                    auto core = weak.lock();
                    if (!core || !core->timerRunning || core->timerGeneration != generation)
                        return;
                    core->timerRunning = false;
                    if (!core->isCreateSucceed)
                        core->failWithError(QXVirtualDisplayError {-2, QStringLiteral("operator timeout")});
                });
        });
    }

    // The pending call still comes; the cleared flag and the raised generation make it return
    // without effect.
    void cancelTimer()
    {
        timerRunning = false;
        ++timerGeneration;
    }

    void onCreationChange(const platform::DisplayChange& change)
    {
        if (!creationWatcher)
            return; // cleaned up meanwhile
        // The id of the new display is not known beforehand, so an added display is recognised by
        // its vendor and product numbers. A removal is matched by the id stored here.
        if ((change.flags & platform::DisplayAdd) && change.vendorNumber == kVendorID
            && change.modelNumber == kProductID) {
            // Stored before succeed(), which asks the platform for the mode size of this id.
            currentDisplayID = change.displayId;
            succeed();
        } else if ((change.flags & platform::DisplayRemove) && change.displayId == currentDisplayID) {
            // The display was removed while it was being watched: everything is released, so the
            // next creation starts from nothing.
            internalCleanup();
        }
    }

    void onResolutionChange(const platform::DisplayChange& change)
    {
        if (!resolutionWatcher || change.displayId != currentDisplayID)
            return;
        // A report that carries DisplayBeginConfiguration is passed over even when a mode flag is
        // set with it. The capture streams answer this notification by reading the display's size
        // again.
        if ((change.flags & (platform::DisplaySetMode | platform::DisplayDesktopShapeChanged))
            && !(change.flags & platform::DisplayBeginConfiguration))
            dispatchMain([] { NotificationCenter::defaultCenter().post(notification::QXVirtualDisplayResolutionChanged); });
    }

    // Gives the display the mode at `index`; false when it is not there or refuses it.
    bool showMode(std::size_t index)
    {
        const auto modes = settings().modes;
        if (!isCreateSucceed || !virtualDisplay || index >= modes.size())
            return false;
        const platform::VirtualDisplayMode& mode = modes[index];
        const bool ok = virtualDisplay->setMode(mode);
        if (ok)
            QX_LOGI("virtual display mode now {}", modeTitle(mode));
        else
            QX_LOGW("virtual display did not take the mode {}", modeTitle(mode));
        return ok;
    }

    void succeed()
    {
        // Set before the chosen mode is applied, because showMode() refuses to work without it.
        isCreateSucceed = true;
        // The display appears in its first mode (or the size it was prepared with); one the user
        // chose is given before anybody captures it, so that the first pictures already have that size.
        if (const std::size_t chosen = chosenMode; chosen != 0 && chosen < settings().modes.size()) {
            // settings() hands out a copy: keep the mode, not a reference into it.
            const platform::VirtualDisplayMode mode = settings().modes[chosen];
            if (platform->currentModeSize(currentDisplayID) != QSizeF(mode.width, mode.height))
                showMode(chosen);
        }
        complete(true, std::nullopt);
        // The creation watcher stays registered after success, so a second add report can lead
        // here again. It then finds no handler to call, and this test keeps the resolution watcher
        // from being registered twice.
        if (!resolutionWatcher) {
            const std::weak_ptr<Core> weak = weak_from_this();
            resolutionWatcher = platform->registerReconfigurationCallback([weak](const platform::DisplayChange& change) {
                if (auto self = weak.lock())
                    self->post([weak, change] {
                        if (auto core = weak.lock())
                            core->onResolutionChange(change);
                    });
            });
        }
        cancelTimer();
    }

    // Ends a creation without success. An empty error stands for settings that could not be
    // applied, and the completion gets it as it is.
    void failWithError(std::optional<QXVirtualDisplayError> error)
    {
        if (error)
            QX_LOGE("{} {}: {}", QXVirtualDisplayError::kDomain, error->code, error->description);
        else
            QX_LOGE("virtual display settings could not be applied");
        // Cleaned up before the caller hears of the failure, so that nothing of this attempt is left
        // when it looks, or tries again.
        Completion handler = std::exchange(creationHandler, nullptr);
        internalCleanup();
        // internalCleanup() has emptied creationHandler, so the handler is put back for complete()
        // to take.
        creationHandler = std::move(handler);
        complete(false, error);
    }

    // Brings the state back to that before a creation; a second call in a row finds nothing left
    // to release. A handler still stored is dropped without being called, which is why
    // failWithError() rescues it first. chosenMode is left alone, so the next display takes the
    // same mode.
    void internalCleanup()
    {
        // The callbacks go before the display does, so that its removal here is not handled as a
        // change from outside.
        if (creationWatcher)
            platform->unregisterReconfigurationCallback(creationWatcher);
        if (resolutionWatcher)
            platform->unregisterReconfigurationCallback(resolutionWatcher);
        creationWatcher = 0;
        resolutionWatcher = 0;
        virtualDisplay.reset();
        cancelTimer();
        currentDisplayID = 0;
        isCreateSucceed = false;
        creationHandler = nullptr;
    }
};

QXVirtualDisplayManager& QXVirtualDisplayManager::sharedManager()
{
    // A monitor of the desktop where the X server allows it (or the portal's virtual monitor on a
    // Wayland desktop), none otherwise; what a monitor changed on an X desktop is in the cast record
    // until it is put back.
    static QXVirtualDisplayManager manager(
        platform::desktopVirtualDisplayPlatform(platform::castRecordKeeper(platform::CastRecord::defaultPath())));
    return manager;
}

QXVirtualDisplayManager::QXVirtualDisplayManager(std::shared_ptr<platform::VirtualDisplayPlatform> platform)
    : core_(std::make_shared<Core>(std::move(platform))),
      syncQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.QuorixPub.virtualDisplaySyncQueue")))
{
    // syncQueue_ is declared after core_ and therefore built after it, so the pointer can be
    // handed over only here.
    core_->syncQueue = syncQueue_.get();
}

QXVirtualDisplayManager::~QXVirtualDisplayManager()
{
    Core* core = core_.get();
    // Runs on the queue because the display and the watchers belong to it. The plain pointer is
    // enough, since sync() waits for the task and core_ outlives the call.
    syncQueue_->sync([core] { core->internalCleanup(); });
    {
        std::lock_guard lock(core->queueMutex);
        // Platform callbacks on other threads may still call post(). Under the lock they either
        // get their task in before this or find no queue; only after that may the queue be
        // destroyed.
        core->syncQueue = nullptr;
    }
    syncQueue_.reset();
}

platform::VirtualDisplayDescriptor QXVirtualDisplayManager::descriptor()
{
    platform::VirtualDisplayDescriptor d;
    d.name = QStringLiteral("Cast Virtual Display");
    d.maxPixels = QSize(2560, 1600);
    d.vendorID = kVendorID;
    d.productID = kProductID;
    d.serialNum = 1;
    return d;
}

platform::VirtualDisplaySettings QXVirtualDisplayManager::settings()
{
    platform::VirtualDisplaySettings s;
    s.hiDPI = 2;
    // The order matters: chosenMode, setVirtualDisplayMode() and modeTitles() all count by
    // position, so index 2 is 2560 x 1600 at 60 Hz, and inserting a mode shifts those behind it.
    // Each size stays within the maxPixels of descriptor().
    s.modes = {{1920, 1080, 60}, {2560, 1600, 30}, {2560, 1600, 60}, {1440, 900, 60}};
    return s;
}

void QXVirtualDisplayManager::createVirtualDisplayAsync(bool apply, double timeoutSeconds, Completion completion)
{
    std::weak_ptr<Core> weak = core_;
    core_->post([weak, apply, timeoutSeconds, completion = std::move(completion)]() mutable {
        if (auto core = weak.lock())
            core->create(apply, timeoutSeconds, std::move(completion));
    });
}

void QXVirtualDisplayManager::cleanupVirtualDisplay()
{
    std::weak_ptr<Core> weak = core_;
    core_->post([weak] {
        if (auto core = weak.lock())
            core->internalCleanup();
    });
}

void QXVirtualDisplayManager::checkVirtualDisplay(std::function<void(QString)> done)
{
    // Goes to the platform directly on the caller's thread, not through syncQueue.
    core_->platform->checkAvailable(descriptor(), std::move(done));
}

void QXVirtualDisplayManager::prepareVirtualDisplay(std::function<void(platform::CapturePreparation)> done)
{
    // With the display already there, `done` is called before this method returns.
    if (core_->isCreateSucceed) {
        done({platform::CapturePreparation::Outcome::Ready, {}});
        return;
    }
    const auto modes = settings().modes;
    const std::size_t chosen = core_->chosenMode;
    // An index outside the list falls back to the first mode, so the access cannot run past the
    // end.
    core_->platform->prepareDisplay(modes[chosen < modes.size() ? chosen : 0], std::move(done));
}

void QXVirtualDisplayManager::setVirtualDisplayMode(std::size_t modeIndex, std::function<void(bool)> done)
{
    std::weak_ptr<Core> weak = core_;
    core_->post([weak, modeIndex, done = std::move(done)] {
        auto core = weak.lock();
        bool ok = false;
        if (core && modeIndex < settings().modes.size()) {
            // The old index is kept for a refusal: with 0 chosen and mode 3 refused, the choice
            // goes back to 0 and still matches what the display shows. An index outside the list
            // never gets this far and is answered with false.
            const std::size_t before = core->chosenMode.exchange(modeIndex);
            if (core->isCreateSucceed && core->virtualDisplay) {
                ok = core->showMode(modeIndex);
                if (!ok)
                    core->chosenMode = before; // the display keeps the mode it shows
            } else {
                ok = true; // taken when the display appears
            }
        }
        if (done)
            dispatchMain([done, ok] { done(ok); });
    });
}

std::size_t QXVirtualDisplayManager::virtualDisplayMode() const
{
    return core_->chosenMode.load();
}

QStringList QXVirtualDisplayManager::modeTitles()
{
    QStringList titles;
    for (const platform::VirtualDisplayMode& mode : settings().modes)
        titles << modeTitle(mode);
    return titles;
}

QString QXVirtualDisplayManager::modeTitle(const platform::VirtualDisplayMode& mode)
{
    return QStringLiteral("%1 x %2 %3 Hz").arg(mode.width).arg(mode.height).arg(mode.refreshRate);
}

std::uint32_t QXVirtualDisplayManager::getVirtualExtendDisplayId() const
{
    return core_->currentDisplayID.load();
}

bool QXVirtualDisplayManager::isCreateSucceed() const
{
    return core_->isCreateSucceed.load();
}

QSizeF QXVirtualDisplayManager::currentVirtualDisplaySize() const
{
    // Loaded once, so that the test and the query concern the same id even if the queue changes it
    // in between.
    const std::uint32_t id = core_->currentDisplayID.load();
    if (id == 0)
        return {};
    const QSizeF size = core_->platform->currentModeSize(id);
    return size.isValid() ? size : QSizeF();
}

} // namespace quorix
