// The extended display as a monitor of the user's own desktop, on a real X server (Xorg with the
// dummy driver) that the test starts as its main display: the monitor is there while the display
// is, the screen is back at its size after, and a record of the change puts the desktop back after
// a crash.
#include "cast/video/QXVirtualDisplayManager.h"

#include "platform/api/ScreenSource.h"
#include "platform/api/VirtualDisplayPlatform.h"

#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "LogCapture.h"
#include "PrivateXorgServer.h"
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>

using namespace quorix;
using namespace quorix::test;

namespace {

// An Xorg of its own as $DISPLAY for the test's life.
class DesktopFixture : public ::testing::Test {
protected:
    // The order matters: the old DISPLAY is saved before it is overwritten, and the size is read
    // before a test adds a monitor, so base_ is the untouched screen that later checks compare
    // against.
    void SetUp() override
    {
        xorg_ = std::make_unique<PrivateXorgServer>();
        // A machine where the server can't start skips the test instead of failing it. DISPLAY is
        // still unchanged here, and TearDown tests the same condition so that it doesn't write
        // back a value never saved.
        if (xorg_->display().isEmpty())
            GTEST_SKIP() << xorg_->whyNot().toStdString();
        previousDisplay_ = qgetenv("DISPLAY");
        qputenv("DISPLAY", xorg_->display().toUtf8());
        base_ = screenSize();
        ASSERT_FALSE(base_.isEmpty());
    }
    void TearDown() override
    {
        if (xorg_ && !xorg_->display().isEmpty())
            qputenv("DISPLAY", previousDisplay_);
        xorg_.reset();
    }

    // Runs the tool synchronously against the private server and returns its standard output. The
    // result of the wait isn't checked, so a tool that can't start gives an empty string.
    QString xrandr(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xorg_->display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xrandr"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString monitors() const { return xrandr({QStringLiteral("--listmonitors")}); }
    // "current W x H" of the screen.
    QSize screenSize() const
    {
        const QString out = xrandr({});
        // Output holding "current 1024 x 768" gives 1024 by 768. Without a match the size is the
        // default QSize, which counts as empty and stops SetUp at its assertion.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("current (\\d+) x (\\d+)")).match(out);
        return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
    }

    // The records the platform hands its keeper, last one last.
    struct Keeper {
        std::mutex mutex;
        std::vector<QByteArray> records;
        // The callback holds a pointer to this Keeper, so the Keeper must outlive whatever it is
        // handed to. The tests declare it first, which destroys it last. The lock allows records
        // to arrive on a thread other than the test's.
        platform::DesktopChangeKeeper keeper()
        {
            return [this](const QByteArray& r) {
                std::lock_guard lock(mutex);
                records.push_back(r);
            };
        }
        // "none" means no record ever came. An empty result means the last record was empty, which
        // is how a cleared record looks, so the two must stay distinct.
        QByteArray last()
        {
            std::lock_guard lock(mutex);
            return records.empty() ? QByteArray("none") : records.back();
        }
    };

    // The screen with `monitor` beside it.
    QSize grownBy(QSize monitor) const { return {base_.width() + monitor.width(), std::max(base_.height(), monitor.height())}; }

    std::unique_ptr<PrivateXorgServer> xorg_;
    QByteArray previousDisplay_;
    QSize base_; // the screen's size as the server started
};

// Turns the asynchronous creation into a plain yes or no. A timeout and a reported failure both
// give false, and the result is read only once it has been set.
bool create(QXVirtualDisplayManager& manager)
{
    std::optional<bool> result;
    manager.createVirtualDisplayAsync(true, 5.0, [&](bool ok, std::optional<QXVirtualDisplayError>) { result = ok; });
    return waitUntil([&] { return result.has_value(); }, 8000) && *result;
}

} // namespace

TEST_F(DesktopFixture, ExtendedDisplayIsAMonitorOfTheDesktopWhileItLasts)
{
    Keeper keeper;
    LogCapture log;
    QXVirtualDisplayManager manager(platform::desktopVirtualDisplayPlatform(keeper.keeper()));
    ASSERT_TRUE(create(manager));
    EXPECT_TRUE(log->contains(QStringLiteral("virtual display: a monitor added to the desktop on %1 (RandR 1.5")
                                  .arg(xorg_->display())));
    const std::uint32_t id = manager.getVirtualExtendDisplayId();
    // The id carries the X display number in its low bits: for ":7", mid(1) leaves "7", which is
    // combined with the monitor bit.
    EXPECT_EQ(id, platform::kX11MonitorDisplayBit | std::uint32_t(xorg_->display().mid(1).toUInt()));
    EXPECT_EQ(manager.currentVirtualDisplaySize(), QSizeF(1920, 1080));
    EXPECT_TRUE(monitors().contains(QStringLiteral("Cast Virtual Display 1920/")))
        << monitors().toStdString();
    EXPECT_TRUE(monitors().contains(QStringLiteral("+%1+0").arg(base_.width()))) << "right of the screen there was";
    // Widths add up and the larger height wins: a 1024 x 768 screen would become 2944 x 1080 here,
    // and 2464 x 900 after the change of mode below.
    EXPECT_EQ(screenSize(), grownBy({1920, 1080}));
    EXPECT_TRUE(keeper.last().contains(QByteArray("\"grownWidth\":") + QByteArray::number(base_.width() + 1920)))
        << keeper.last().toStdString();

    // Another mode: the monitor and the screen follow, and the capture streams hear of it.
    int changes = 0;
    // Registered before the mode is set so that the notification can't be missed. The address of
    // the counter is the key by which the observer is removed again.
    NotificationCenter::defaultCenter().addObserver(notification::QXVirtualDisplayResolutionChanged, &changes,
                                                    [&](const Notification&) { ++changes; });
    std::optional<bool> taken;
    manager.setVirtualDisplayMode(3, [&](bool ok) { taken = ok; }); // 1440 x 900
    // Waits for both signals, so the test doesn't depend on whether the callback or the
    // notification comes first.
    ASSERT_TRUE(waitUntil([&] { return taken.has_value() && changes > 0; }, 5000));
    NotificationCenter::defaultCenter().removeObserver(&changes);
    EXPECT_TRUE(*taken);
    EXPECT_EQ(manager.currentVirtualDisplaySize(), QSizeF(1440, 900));
    EXPECT_TRUE(monitors().contains(QStringLiteral("Cast Virtual Display 1440/"))) << monitors().toStdString();
    EXPECT_EQ(screenSize(), grownBy({1440, 900}));

    manager.cleanupVirtualDisplay();
    ASSERT_TRUE(waitUntil([&] { return manager.getVirtualExtendDisplayId() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return !monitors().contains(QStringLiteral("Cast Virtual Display")); }))
        << monitors().toStdString();
    // Read once without polling, so the screen must have shrunk by the time the monitor is gone
    // from the list.
    EXPECT_EQ(screenSize(), base_);
    EXPECT_TRUE(waitUntil([&] { return keeper.last().isEmpty(); })) << "the record is cleared once put back";
}

TEST_F(DesktopFixture, ClientQuittingPutsTheDesktopBack)
{
    {
        QXVirtualDisplayManager manager(platform::desktopVirtualDisplayPlatform());
        ASSERT_TRUE(create(manager));
        ASSERT_TRUE(monitors().contains(QStringLiteral("Cast Virtual Display")));
    } // the manager goes as the client quits
    // Neither check waits: the manager's destructor must have put the desktop back before it
    // returns.
    EXPECT_FALSE(monitors().contains(QStringLiteral("Cast Virtual Display")));
    EXPECT_EQ(screenSize(), base_);
}

TEST_F(DesktopFixture, RecordOfACrashedCastPutsTheDesktopBackAtTheNextStart)
{
    Keeper keeper;
    auto platform = platform::desktopVirtualDisplayPlatform(keeper.keeper());
    QString error;
    // Made without the manager, so that the test owns the display itself and can drop it without
    // its destructor running.
    std::unique_ptr<platform::VirtualDisplay> display =
        platform->createDisplay(QXVirtualDisplayManager::descriptor(), &error);
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->applySettings(QXVirtualDisplayManager::settings()));
    ASSERT_TRUE(monitors().contains(QStringLiteral("Cast Virtual Display")));
    (void)display.release(); // the client crashes: nothing is put back
    // As the destructor never ran, this is still the record of the grown screen and not a cleared
    // one.
    const QByteArray record = keeper.last();

    // Records that are not this client's change nothing.
    const QByteArray width = "\"width\":" + QByteArray::number(base_.width());
    const QByteArray height = "\"height\":" + QByteArray::number(base_.height());
    // In turn: empty, cut-off JSON, an array, another kind, a negative, a huge and a fractional
    // width, and a height given as a string. Each replace works on a copy, which keeps the good
    // record for later. The quote before width keeps "grownWidth" from matching.
    for (const QByteArray& bad : {QByteArray(), QByteArray("{"), QByteArray("[1]"),
                                  QByteArray(record).replace("randr-monitor", "other"),
                                  QByteArray(record).replace(width, "\"width\":-5"),
                                  QByteArray(record).replace(width, "\"width\":99999"),
                                  QByteArray(record).replace(width, width + ".5"),
                                  QByteArray(record).replace(height, "\"height\":\"800\"")}) {
        EXPECT_FALSE(platform::restoreDesktopChange(bad)) << bad.toStdString();
        EXPECT_EQ(screenSize(), grownBy({1920, 1080})) << bad.toStdString();
    }

    // Only the record is passed in, as a newly started client would have no display object left
    // from the crash.
    ASSERT_TRUE(platform::restoreDesktopChange(record)) << record.toStdString();
    EXPECT_FALSE(monitors().contains(QStringLiteral("Cast Virtual Display")));
    EXPECT_EQ(screenSize(), base_);
    // True therefore means that the desktop is as recorded, not that this call changed something.
    EXPECT_TRUE(platform::restoreDesktopChange(record)) << "a second time finds nothing to do";
    EXPECT_EQ(screenSize(), base_);
}
