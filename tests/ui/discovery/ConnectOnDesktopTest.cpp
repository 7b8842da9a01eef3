// The first minute on a desktop: a real X server with a window manager (a private Xvfb with openbox,
// started here before the application connects), the main window at its first size, one simulated
// receiver listed. Its Connect button lies inside the window where a click reaches it, the click
// connects, and the session view then shows Disconnect inside the window. A Password window shown
// over the main window shows on the screen what it paints.
#include "DeviceViewsFixture.h"
#include "PrivateDesktop.h"
#include "ui/session/CastViewController.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <memory>

namespace quorix::test {
namespace {

// Started before the application connects to X, ended after the application has gone.
std::unique_ptr<PrivateDesktop> desktop;
[[maybe_unused]] const bool kDesktop = setDisplayStarter([] {
    desktop = std::make_unique<PrivateDesktop>();
    return desktop->display();
});

const QByteArray kInfo = R"({"name":"Room 7","feature":"100001","versionFeature":3})";
const QByteArray kPasswordInfo = R"({"name":"Locked Room","feature":"41"})";

// `control` is shown whole inside `window`, and a click at its middle reaches it.
::testing::AssertionResult reachable(QWidget* window, QWidget* control)
{
    const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
    if (!control->isVisible())
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " is not shown";
    if (!window->rect().contains(inWindow))
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " at " << inWindow.x() << "," << inWindow.y()
                                             << " " << inWindow.width() << "x" << inWindow.height() << " is not inside the "
                                             << window->width() << "x" << window->height() << " window";
    if (window->childAt(inWindow.center()) != control)
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " is covered";
    return ::testing::AssertionSuccess();
}

class ConnectOnDesktop : public DeviceViewsTest {
protected:
    void SetUp() override
    {
        if (desktop->display().empty())
            GTEST_SKIP() << "no X server";
        ASSERT_TRUE(desktop->windowManagerReady()) << "openbox did not start";
        DeviceViewsTest::SetUp();
    }
};

TEST_F(ConnectOnDesktop, TheListedReceiversConnectButtonIsInsideTheFirstWindowAndConnects)
{
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
    EXPECT_EQ(window->windowHandle()->geometry().size(), MainWindow::kContentSize) << "the window manager kept the first size";
    addReceiver("127.0.0.2", kInfo);
    report({listed("127.0.0.2", QStringLiteral("Conference Room West Wing Projector 4711"), 0x100001)});
    ASSERT_EQ(window->contentView(), list);
    QApplication::processEvents();

    auto* cell = qobject_cast<ConnectCellView*>(list->showDevice_listTableView()->cellView(0, "connectColumn"));
    ASSERT_TRUE(cell);
    FlatButton* connect = cell->connectButton();
    EXPECT_TRUE(reachable(window, connect));
    // A click on the window where the button is, as the window system hands it over.
    const QPoint at = connect->mapTo(window, connect->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000)) << "the click connected";

    auto* session = qobject_cast<ConnectSucceedViewController*>(list->sessionView());
    ASSERT_TRUE(waitUntil([&] { return session->isVisible(); }));
    QApplication::processEvents();
    auto* disconnect = session->findChild<QPushButton*>(QStringLiteral("connectSucceed_disconnectButton"));
    ASSERT_TRUE(disconnect);
    EXPECT_TRUE(reachable(window, disconnect));
    for (const char* name : {"connectSucceed_castButton", "connectSucceed_ifpButton", "connectSucceed_signalImage"}) {
        auto* w = session->findChild<QWidget*>(QLatin1String(name));
        ASSERT_TRUE(w) << name;
        if (w->isVisible()) {
            EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size()))) << name;
        }
    }
}

// The share of pixels of `a` and `b` (same size) that differ by at most 16 in every channel.
double sameShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    qsizetype same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            same += std::abs(qRed(p) - qRed(q)) <= 16 && std::abs(qGreen(p) - qGreen(q)) <= 16 && std::abs(qBlue(p) - qBlue(q)) <= 16;
        }
    return double(same) / (qsizetype(a.width()) * a.height());
}

// What the screen shows is read from the root window's pixels as a cast reads them (xwd -root and
// ImageMagick's import are no witness here: they piece the picture together window by window and
// read a window lying wholly over another one of the same colormap through the lower one, whose
// covered part X leaves undefined, black on Xvfb and Xorg).
TEST_F(ConnectOnDesktop, ThePasswordWindowOverTheMainWindowShowsItsContentOnTheScreen)
{
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20000));
    addReceiver("127.0.0.3", kPasswordInfo).commands().setPasswordReply("failed");
    report({listed("127.0.0.3", "Locked Room", 0x41)});
    pickRow(0);
    EnterPinWindowController* password = EnterPinWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(waitUntil([&] { return password->isVisible() && password->windowHandle()->isExposed(); }, 10000));
    EXPECT_TRUE(window->frameGeometry().contains(password->frameGeometry())) << "it lies over the main window";

    QImage painted, shown;
    const bool same = waitUntil([&] {
        painted = password->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect at = password->geometry();
        shown = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage().convertToFormat(QImage::Format_RGB32);
        return sameShare(painted, shown) >= 0.97; // the text cursor blinks
    });
    EXPECT_TRUE(same) << "only " << sameShare(painted, shown) * 100 << " % of the screen over the Password window shows what it paints";
}

} // namespace
} // namespace quorix::test
