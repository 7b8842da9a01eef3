// The virtual display manager's states over a scripted platform.
#include "cast/video/QXVirtualDisplayManager.h"

#include "base/Notifications.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace quorix;
using namespace quorix::test;
using namespace quorix::platform;

namespace {

// Plays the desktop for the display manager, answering from flags that a test sets first. The
// manager under test asks it for a display, and the Display made here reports its arrival and its
// mode changes as id 42 through report(), from inside the very call that caused them. Outcome
// keeps what the completion was told, and the tests poll it with waitUntil. Flags that are not
// atomic must be set before the manager is asked. A Display points back at its platform, so the
// platform has to outlive it.
class ScriptedPlatform : public VirtualDisplayPlatform {
public:
    bool makeFails = false;
    bool applyFails = false;
    // When false, applySettings still succeeds but reports nothing, so only the manager's time
    // limit can end the creation.
    bool appearOnApply = true;
    std::atomic<bool> refuseModes {false};
    std::atomic<int> made {0};
    std::mutex modesMutex;
    std::vector<QSize> modesShown; // every mode a display was given after its first
    // Goes up in Display's constructor and down in its destructor, so 0 shows that the manager has
    // let go of its display.
    std::atomic<int> alive {0};

    int registerReconfigurationCallback(ReconfigurationCallback cb) override
    {
        std::lock_guard lock(mutex_);
        // The counter goes up before use, so tokens start at 1 and 0 is never handed out.
        callbacks_[++next_] = std::move(cb);
        return next_;
    }
    void unregisterReconfigurationCallback(int token) override
    {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
    }
    std::unique_ptr<VirtualDisplay> createDisplay(const VirtualDisplayDescriptor& d, QString* error) override
    {
        if (makeFails) {
            *error = QStringLiteral("scripted");
            return nullptr;
        }
        // Counts displays really made; a scripted failure has already returned.
        ++made;
        return std::make_unique<Display>(this, d);
    }
    void prepareDisplay(const VirtualDisplayMode& mode, std::function<void(CapturePreparation)> done) override
    {
        prepared.push_back(QSize(mode.width, mode.height));
        // Answers before returning, so a test can look at the result right after the call without
        // waiting.
        done({CapturePreparation::Outcome::Granted, {}});
    }
    std::vector<QSize> prepared; // main thread
    QSizeF currentModeSize(std::uint32_t id) override
    {
        std::lock_guard lock(modesMutex);
        if (id != 42)
            return {};
        // Until a mode is set the display counts as 1920 x 1080, afterwards as the last mode it
        // took. Another id gets the invalid QSizeF.
        return modesShown.empty() ? QSizeF(1920, 1080) : QSizeF(modesShown.back());
    }
    std::vector<QSize> shown()
    {
        std::lock_guard lock(modesMutex);
        return modesShown;
    }

    void report(const DisplayChange& change)
    {
        std::map<int, ReconfigurationCallback> copy;
        {
            std::lock_guard lock(mutex_);
            // The callbacks run on a copy with the lock released. One that unregisters itself
            // would otherwise lock mutex_ a second time on the same thread.
            copy = callbacks_;
        }
        for (auto& [t, cb] : copy)
            cb(change);
    }
    int watchers()
    {
        std::lock_guard lock(mutex_);
        return int(callbacks_.size());
    }

private:
    struct Display : VirtualDisplay {
        Display(ScriptedPlatform* p, VirtualDisplayDescriptor d) : platform(p), descriptor(std::move(d)) { ++platform->alive; }
        ~Display() override { --platform->alive; }
        bool applySettings(const VirtualDisplaySettings& s) override
        {
            if (platform->applyFails || s.modes.empty())
                return false;
            // Reported while applySettings is still running: the manager hears of the display
            // before it learns that its settings were taken.
            if (platform->appearOnApply)
                platform->report({42, DisplayAdd, descriptor.vendorID, descriptor.productID});
            return true;
        }
        bool setMode(const VirtualDisplayMode& mode) override
        {
            // A refusal returns before anything is recorded or reported, so the size stays what it
            // was.
            if (platform->refuseModes)
                return false;
            {
                // Recorded before the report, in a scope of its own: a callback that asks
                // currentModeSize then finds the new size and does not block on modesMutex.
                std::lock_guard lock(platform->modesMutex);
                platform->modesShown.push_back(QSize(mode.width, mode.height));
            }
            platform->report({42, DisplaySetMode, descriptor.vendorID, descriptor.productID});
            return true;
        }
        ScriptedPlatform* platform;
        VirtualDisplayDescriptor descriptor;
    };
    std::mutex mutex_;
    std::map<int, ReconfigurationCallback> callbacks_;
    int next_ = 0;
};

// Counts the calls of a completion, so that a second call shows up, and keeps the values of the
// latest one.
struct Outcome {
    int calls = 0;
    bool success = false;
    std::optional<QXVirtualDisplayError> error;
    QXVirtualDisplayManager::Completion completion()
    {
        // Captures this, so the Outcome must stay in place for as long as a call can still come.
        return [this](bool ok, std::optional<QXVirtualDisplayError> e) {
            ++calls;
            success = ok;
            error = e;
        };
    }
};

} // namespace

TEST(QXVirtualDisplayManager, AppearsWithItsIdAndSizeAndASecondCreateAnswersAtOnce)
{
    auto platform = std::make_shared<ScriptedPlatform>();
    QXVirtualDisplayManager manager(platform);
    EXPECT_EQ(manager.currentVirtualDisplaySize(), QSizeF());
    Outcome first;
    manager.createVirtualDisplayAsync(true, 5.0, first.completion());
    ASSERT_TRUE(waitUntil([&] { return first.calls == 1; }));
    EXPECT_TRUE(first.success);
    EXPECT_EQ(manager.getVirtualExtendDisplayId(), 42u);
    EXPECT_EQ(manager.currentVirtualDisplaySize(), QSizeF(1920, 1080));

    Outcome second;
    manager.createVirtualDisplayAsync(true, 5.0, second.completion());
    ASSERT_TRUE(waitUntil([&] { return second.calls == 1; }));
    EXPECT_TRUE(second.success);
    EXPECT_EQ(platform->made, 1) << "no second display";

    // The display removed from outside: back to none, no completion called.
    platform->report({42, DisplayRemove, 0, 0});
    ASSERT_TRUE(waitUntil([&] { return manager.getVirtualExtendDisplayId() == 0; }));
    // One call from each creation; a third would mean that the removal had called an old
    // completion again.
    EXPECT_EQ(first.calls + second.calls, 2);
    EXPECT_EQ(platform->alive, 0);
}

TEST(QXVirtualDisplayManager, FailuresAreReportedOnceAsFailures)
{
    struct Case {
        const char* name;
        bool makeFails, applyFails, appears;
        // The error code expected with the failure; nullopt means that the failure comes without
        // an error object.
        std::optional<int> code;
    };
    const Case cases[] = {
        {"object not made", true, false, true, -1},
        {"settings refused", false, true, true, std::nullopt},
        {"never appears", false, false, false, -2},
    };
    for (const auto& c : cases) {
        auto platform = std::make_shared<ScriptedPlatform>();
        platform->makeFails = c.makeFails;
        platform->applyFails = c.applyFails;
        platform->appearOnApply = c.appears;
        QXVirtualDisplayManager manager(platform);
        Outcome out;
        // The limit of 0.2 s matters to the last case, where nothing else ends the creation and
        // the error is -2.
        manager.createVirtualDisplayAsync(true, 0.2, out.completion());
        ASSERT_TRUE(waitUntil([&] { return out.calls == 1; })) << c.name;
        EXPECT_FALSE(out.success) << c.name;
        EXPECT_EQ(out.error.has_value(), c.code.has_value()) << c.name;
        // Compared only when both are there; a mismatch in presence has been reported just above.
        if (c.code && out.error) {
            EXPECT_EQ(out.error->code, *c.code) << c.name;
        }
        EXPECT_FALSE(manager.isCreateSucceed());
        EXPECT_EQ(platform->alive, 0) << c.name << ": cleaned up";
        // With no callback left registered, the late add reported next has nobody to reach.
        EXPECT_EQ(platform->watchers(), 0) << c.name;
        // A display that shows up after the time-out is not taken.
        platform->report({42, DisplayAdd, QXVirtualDisplayManager::kVendorID, QXVirtualDisplayManager::kProductID});
        // The condition never holds, so this just lets 100 ms pass for a late reaction to show.
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(manager.getVirtualExtendDisplayId(), 0u) << c.name;
        EXPECT_EQ(out.calls, 1) << c.name;
    }
}

TEST(QXVirtualDisplayManager, CreationWithoutModesCallsItsHandlerOnce)
{
    auto platform = std::make_shared<ScriptedPlatform>();
    QXVirtualDisplayManager manager(platform);
    Outcome out;
    // With false the handler is told of success without the test having to report a display first.
    manager.createVirtualDisplayAsync(false, 1.0, out.completion());
    ASSERT_TRUE(waitUntil([&] { return out.calls == 1; }));
    EXPECT_TRUE(out.success);
    // The display shows up later: its id is taken, the handler is not called again.
    platform->report({42, DisplayAdd, QXVirtualDisplayManager::kVendorID, QXVirtualDisplayManager::kProductID});
    ASSERT_TRUE(waitUntil([&] { return manager.getVirtualExtendDisplayId() == 42; }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(out.calls, 1);
    manager.cleanupVirtualDisplay();
    ASSERT_TRUE(waitUntil([&] { return manager.getVirtualExtendDisplayId() == 0; }));
}

TEST(QXVirtualDisplayManager, ChosenModeIsShownNowOrBeforeTheDisplayIsReported)
{
    auto platform = std::make_shared<ScriptedPlatform>();
    QXVirtualDisplayManager manager(platform);
    EXPECT_EQ(QXVirtualDisplayManager::modeTitles(),
              QStringList({"1920 x 1080 60 Hz", "2560 x 1600 30 Hz", "2560 x 1600 60 Hz", "1440 x 900 60 Hz"}));
    auto choose = [&](std::size_t index) {
        std::optional<bool> taken;
        // The callback writes to a local variable, so the helper waits for the answer before it
        // returns. No answer fails the expectation and counts as a refusal.
        manager.setVirtualDisplayMode(index, [&](bool ok) { taken = ok; });
        EXPECT_TRUE(waitUntil([&] { return taken.has_value(); }));
        return taken.value_or(false);
    };
    // Four titles mean indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_FALSE(choose(4)) << "no such mode";
    EXPECT_TRUE(choose(3)) << "kept for the display to come";
    EXPECT_EQ(manager.virtualDisplayMode(), 3u);
    // The choice is only remembered: no mode has gone to the platform, as there is no display to
    // set.
    EXPECT_TRUE(platform->shown().empty());

    // What the desktop asks before the display is made (a virtual monitor's dialog) is for the
    // chosen size.
    std::optional<CapturePreparation> prepared;
    manager.prepareVirtualDisplay([&](CapturePreparation p) { prepared = p; });
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(prepared->outcome, CapturePreparation::Outcome::Granted);
    EXPECT_EQ(platform->prepared, std::vector<QSize>({QSize(1440, 900)}));

    // The display appears: it has the chosen size by the time its creation completes.
    std::optional<QSizeF> sizeAtCompletion;
    manager.createVirtualDisplayAsync(true, 5.0, [&](bool, std::optional<QXVirtualDisplayError>) {
        // Read inside the completion, not after it, so a completion that came before the mode was
        // set would show 1920 x 1080 here.
        sizeAtCompletion = manager.currentVirtualDisplaySize();
    });
    ASSERT_TRUE(waitUntil([&] { return sizeAtCompletion.has_value(); }));
    EXPECT_EQ(*sizeAtCompletion, QSizeF(1440, 900));

    // A choice while it is there resizes it and tells the capture streams.
    int changes = 0;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("QXVirtualDisplayResolutionChanged"), &changes,
                                                    [&](const Notification&) { ++changes; });
    EXPECT_TRUE(choose(1));
    // At least one, since a resize may be announced more than once.
    EXPECT_TRUE(waitUntil([&] { return changes >= 1; }));
    EXPECT_EQ(manager.currentVirtualDisplaySize(), QSizeF(2560, 1600));

    // A mode the display refuses leaves it, and the choice, as they were.
    platform->refuseModes = true;
    // Index 0 is 1920 x 1080; the refused setMode records nothing, so size and choice both stay at
    // index 1.
    EXPECT_FALSE(choose(0));
    EXPECT_EQ(manager.virtualDisplayMode(), 1u);
    EXPECT_EQ(manager.currentVirtualDisplaySize(), QSizeF(2560, 1600));
    // The observer refers to the local counter and must be gone before that is.
    NotificationCenter::defaultCenter().removeObserver(&changes);

    // While the display is there, nothing more is asked before a creation.
    prepared.reset();
    manager.prepareVirtualDisplay([&](CapturePreparation p) { prepared = p; });
    ASSERT_TRUE(prepared.has_value());
    // The scripted platform only ever answers Granted, so Ready comes from the manager itself, and
    // the list of prepared sizes keeps its single entry.
    EXPECT_EQ(prepared->outcome, CapturePreparation::Outcome::Ready);
    EXPECT_EQ(platform->prepared.size(), 1u);
}
