// File share to the receiver from the session view, against the simulated receiver in the test's own
// network namespace (the receiver's fetches go through Qt's own sockets), on the fake clock: the
// share buttons under the moderator's policy, the panel driven as a user would, the announcement on
// the command socket, and the receiver's fetches from the file server on TCP 56000.
#include "SessionFixture.h"

#include "fileshare/FileShareService.h"
#include "session/FileSharePolicy.h"
#include "ui/fileshare/FileSharePanel.h"
#include "ui/kit/IgnoreMouseView.h"
#include "ui/session/CastViewController.h"
#include "ui/session/MasterControlWindows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QFileDialog>
#include <QTemporaryDir>

namespace quorix::test {
namespace {

using sim::SimFileFetcher;

MasterControlWarnWindowController* tip() { return MasterControlWarnWindowController::sharedInteractionTipWindow(); }

// Goes by type, object name and visibility, so a panel that exists but is hidden counts as absent.
// Null therefore means that no share panel is on screen.
QFileDialog* openPanel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QFileDialog*>(w); panel && panel->objectName() == QLatin1String("shareFilePanel") && panel->isVisible())
            return panel;
    return nullptr;
}

// Each session gets a real FileSharePanel over one FileShareService that the fixture also holds,
// so a test can drive the view and look at the server behind it. The cast stays the fake one of
// SessionTest.
class SessionFileShareTest : public SessionTest {
protected:
    SessionFileShareTest() { useRealPorts(); }
    void SetUp() override
    {
        SessionTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked again before anything here relies on the base's objects.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid());
        service = std::make_shared<fileshare::FileShareService>();
        // Has to come after SessionTest::SetUp, which installs a factory of its own that this one
        // replaces. Starting from sessionParts() keeps the fake cast and the fake echoes.
        SessionParts::setFactory([this](ConnectedSession&) {
            SessionParts parts = sessionParts();
            parts.fileServer = std::make_shared<FileSharePanel>(service);
            return parts;
        });
        // The shared path is global to the process, so a value left by an earlier test would still
        // be there.
        QuorixGlobal::setSharedFilePath(QString());
        // The shield as the application lays it (ui/shell installs this hook).
        QuorixGlobalUiHooks hooks;
        hooks.setIgnoreWindowMouseEvent = [](bool ignore) {
            setIgnoreWindowMouseEvent(qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow()), ignore);
        };
        QuorixGlobal::setUiHooks(std::move(hooks));
    }
    void TearDown() override
    {
        // The tip window and any open panel are closed while the view still exists, since the base
        // TearDown deletes it. The fixture's hold on the service is dropped last, after the view
        // is gone.
        tip()->close();
        if (QFileDialog* panel = openPanel())
            panel->reject();
        QuorixGlobal::setUiHooks({});
        SessionTest::TearDown();
        service.reset();
    }

    QString makeFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        // The file is a local, so its destructor closes it and the content is on disk before the
        // path is used.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Chooses the file in the open panel as a user would: its name typed, then Open.
    void choose(const QString& path)
    {
        QFileDialog* panel = nullptr;
        // The condition also stores the panel it finds, so the pointer is set once the wait
        // succeeds.
        ASSERT_TRUE(pump([&] { return (panel = openPanel()) != nullptr; }));
        // Only the bare file name is typed below, so the dialog must already stand in the file's
        // directory.
        panel->setDirectory(QFileInfo(path).absolutePath());
        // These object names belong to the widgets of Qt's own dialog. A native platform dialog
        // has no such children, and the assertion would fail.
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(QFileInfo(path).fileName());
        auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
        buttons->button(QDialogButtonBox::Open)->click();
        ASSERT_TRUE(pump([] { return openPanel() == nullptr; }));
    }
    SimFileFetcher& files() { return receiver.files(); }
    // The receiver's request and its complete answer.
    const sim::SimFetch& fetch(const QByteArray& request, const QHostAddress& from = QHostAddress())
    {
        // The index is kept because the receiver's own fetch of an announcement lands in the same
        // list, so this request need not be the first entry.
        const size_t index = files().send(QHostAddress(QStringLiteral("127.0.0.1")), request, from);
        EXPECT_TRUE(pump([&] { return files().fetches()[index].finished; }));
        return files().fetches()[index];
    }
    std::vector<sim::SimCommand> openfiles() { return receiver.commands().commandsNamed(QStringLiteral("Openfile")); }

    QTemporaryDir dir;
    std::shared_ptr<fileshare::FileShareService> service;
};

const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST_F(SessionFileShareTest, ASharedFileIsAnnouncedAndOnlyItIsServedToTheReceiver)
{
    // 7 + 5000 = 5007 bytes. The distinct start makes an offset error show: from byte 5 the body
    // is "s:" and the 5000 letters, 5002 bytes.
    const QByteArray content = QByteArray("slides:") + QByteArray(5000, 's');
    const QString path = makeFile(QStringLiteral("My Slides.pptx"), content);
    connectSession(false);
    // The server already listens once the session is connected, before any file has been chosen.
    ASSERT_TRUE(service->server().isListening());
    EXPECT_EQ(service->server().port(), 56000);

    view->connectSucceed_fileShareButton()->click();
    ASSERT_TRUE(pump([] { return openPanel() != nullptr; }));
    EXPECT_TRUE(view->session().parts().fileServer->isFilePanelVisible());
    EXPECT_TRUE(ignoreMouseShield(main.get()) && ignoreMouseShield(main.get())->isVisible()) << "the shield covers the window";
    view->connectSucceed_fileShareButton()->click(); // the panel is up: nothing more
    choose(path);
    EXPECT_FALSE(ignoreMouseShield(main.get()) && ignoreMouseShield(main.get())->isVisible());

    ASSERT_TRUE(pump([&] { return openfiles().size() == 1; }));
    // The slash is exempt from encoding, so the path keeps its shape while the space in the name
    // becomes %20: "/Linux", the directory, then "/My%20Slides.pptx".
    const QByteArray announced = "/Linux" + QByteArray(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/"));
    EXPECT_EQ(openfiles().front().raw, "Openfile\r\nOpen " + announced + " application/vnd.ms-powerpoint\r\n\r\n");
    EXPECT_EQ(QuorixGlobal::getSharedFilePath(), QString::fromLatin1(announced));

    // The receiver's own fetch of the announcement.
    ASSERT_TRUE(pump([&] { return !files().fetches().empty() && files().fetches().front().finished; }));
    EXPECT_EQ(files().fetches().front().status(), 200);
    EXPECT_EQ(files().fetches().front().body(), content);

    const auto& tail = fetch(SimFileFetcher::requestFor("GET", announced, "Range: bytes=5-\r\n"));
    EXPECT_EQ(tail.status(), 206);
    EXPECT_EQ(tail.body(), content.mid(5));
    const auto& head = fetch(SimFileFetcher::requestFor("HEAD", announced));
    EXPECT_EQ(head.status(), 200);
    EXPECT_TRUE(head.body().isEmpty());
    // An absolute path under the same prefix, but not the announced one. The whole answer is
    // compared, so it must be the bare 400 with no body.
    const auto& other = fetch(SimFileFetcher::requestFor("GET", "/Linux/etc/passwd"));
    EXPECT_EQ(other.response, kBadRequest);
    EXPECT_EQ(fetch(SimFileFetcher::requestFor("POST", announced)).status(), 405);
    // Another host is closed as soon as it connects, without an answer.
    const auto& stranger = fetch(SimFileFetcher::requestFor("GET", announced), QHostAddress(QStringLiteral("127.0.0.3")));
    EXPECT_TRUE(stranger.response.isEmpty()) << stranger.response.toStdString();

    // After the disconnect nothing listens on the port, and nothing is published.
    view->connectSucceed_disconnectButton()->click();
    // Checked without pumping, so the click itself must have stopped the server and withdrawn the
    // file.
    EXPECT_FALSE(service->server().isListening());
    EXPECT_FALSE(service->isPublished());
    const auto& after = fetch(SimFileFetcher::requestFor("GET", announced));
    // This tells a closed port from the refused host above: here the connection itself fails, not
    // just the answer.
    EXPECT_FALSE(after.connected);
    EXPECT_TRUE(after.response.isEmpty());
}

TEST_F(SessionFileShareTest, AFileNamedWithAnEscapeIsServedForItsAnnouncedPath)
{
    // The name holds a literal %41, which is the escape for "A". It is announced as 100%2541.pdf;
    // decoding once gives the real name back, decoding twice would look for 100A.pdf, which does
    // not exist.
    const QString path = makeFile(QStringLiteral("100%41.pdf"), "percent file");
    connectSession(false);
    view->connectSucceed_fileShareButton()->click();
    choose(path);
    ASSERT_TRUE(pump([&] { return openfiles().size() == 1; }));
    const QString line = openfiles().front().arguments.value(0);
    EXPECT_TRUE(line.endsWith(QStringLiteral("/100%2541.pdf application/pdf"))) << line.toStdString();
    ASSERT_TRUE(pump([&] { return !files().fetches().empty() && files().fetches().front().finished; }));
    EXPECT_EQ(files().fetches().front().status(), 200);
    EXPECT_EQ(files().fetches().front().body(), "percent file");
}

TEST_F(SessionFileShareTest, TheModeratorsYesOpensThePanelAndAForbiddenShareShowsItsTip)
{
    connectSession(true);
    auto device = DataManage::sharedDataManage().curConnectDevice();

    // The mode is set on the current device after connecting, and each click is decided by the
    // value at that moment.
    device->setSendfileModel(0);
    view->connectSucceed_fileShareButton()->click();
    EXPECT_EQ(tip()->buttonIdentifier(), QStringLiteral("fileShare_forbid"));
    EXPECT_EQ(openPanel(), nullptr);

    device->setSendfileModel(2);
    view->connectSucceed_fileShareButton()->click();
    EXPECT_EQ(tip()->buttonIdentifier(), QStringLiteral("fileShare_initiativeRequest"));
    EXPECT_TRUE(view->session().isRequestTimerRunning());
    ASSERT_TRUE(pump([&] { return masterMessages("requestCast") == 1; }));
    EXPECT_EQ(receiver.masterControl().messagesWith("requestCast").front().object.value("requestCast").toInt(), 7);
    // Asking is not enough: the panel stays closed until the moderator's reply below arrives.
    EXPECT_EQ(openPanel(), nullptr);
    receiver.masterControl().replyCastRequest(1);
    ASSERT_TRUE(pump([] { return openPanel() != nullptr; }));
    EXPECT_FALSE(tip()->isVisible());

    // The disconnect closes the panel and takes the shield away.
    view->connectSucceed_disconnectButton()->click();
    EXPECT_EQ(openPanel(), nullptr);
    EXPECT_FALSE(ignoreMouseShield(main.get()) && ignoreMouseShield(main.get())->isVisible());
    // Opening the panel announces nothing by itself; that takes a chosen file.
    EXPECT_TRUE(openfiles().empty());
}

TEST(FileSharePolicy, WhatAShareButtonDoes)
{
    using A = ShareDecision::Action;
    struct Case {
        int mode;
        bool moderated, safety, cross, waiting, fromPanel, panelUp;
        A action;
        const char* identifier;
    };
    // Neighbouring rows mostly differ in one input, which shows what decides. Mode 0 opens the
    // panel without a moderator and refuses with one. A cross-network receiver is refused even
    // without a moderator, and that wins over a panel already up, which otherwise gives Nothing.
    const Case cases[] = {
        {0, false, false, false, false, false, false, A::OpenPanel, ""},     // no moderator
        {0, true, false, false, false, false, false, A::Refuse, "fileShare_forbid"},
        {1, true, false, false, false, false, false, A::OpenPanel, ""},
        {2, true, false, false, false, false, false, A::AskModerator, "fileShare_initiativeRequest"},
        {2, true, true, false, false, false, false, A::OpenPanel, ""},       // a protected receiver
        {3, true, false, false, false, false, false, A::Nothing, ""},
        {4, true, false, false, false, false, false, A::Nothing, ""},
        {1, true, false, true, false, false, false, A::Refuse, "forbid_fileshare_forCross"},
        {1, false, false, true, false, false, true, A::Refuse, "forbid_fileshare_forCross"},
        {1, true, false, false, true, true, false, A::Refuse, "fileShare_waitingRoom_forbid"},
        {1, true, false, false, true, false, false, A::OpenPanel, ""},       // the waiting room counts from the panel only
        {1, true, false, false, false, false, true, A::Nothing, ""},         // the panel is up
    };
    for (const Case& c : cases) {
        // A new device for each row, so no setting carries over from the row before.
        Device device;
        device.setSendfileModel(c.mode);
        device.setVarsenSafetyVer(c.safety);
        device.setIsCrossNetworkMode(c.cross);
        device.setWaitStaus(c.waiting ? 1 : 0);
        // The order here is fromPanel, panelUp, moderated, unlike the struct, where moderated
        // comes first. All three are bool, so a swap would compile unnoticed.
        const ShareDecision d = fileShareButtonDecision(&device, c.fromPanel, c.panelUp, c.moderated);
        EXPECT_EQ(d.action, c.action) << c.mode << " " << c.identifier;
        EXPECT_EQ(d.identifier, QString::fromLatin1(c.identifier)) << c.mode;
    }
    // The same flags with a mode 0 device open the panel in the first row; without a device
    // nothing happens.
    EXPECT_EQ(fileShareButtonDecision(nullptr, false, false, false).action, A::Nothing);
}

} // namespace
} // namespace quorix::test
