// Receiving a file that the simulated receiver offers, inside the test's own network namespace (the
// download goes through Qt's own network access), on the fake clock: the offer window and the save
// panel driven as a user would, the download from the receiver's HTTP file source, the answers on
// the master-control channel, the progress window and the failure tip.
#include "SessionFixture.h"

#include "ui/fileshare/ReceivedFileDownload.h"
#include "ui/kit/FlatButton.h"
#include "ui/session/ReceiveFileWindowController.h"
#include "ui/session/ReceiveProgressWindowController.h"

#include "fileshare/FetchAddress.h"
#include "fileshare/QXSessionDownloader.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

namespace quorix::test {
namespace {

// The accessor hands out a shared window, so whatever state one test leaves in it meets the next
// one; TearDown closes both shared windows for that reason.
ReceiveFileWindowController* offerWindow() { return ReceiveFileWindowController::sharedReceiveFileWindow(); }
ReceiveProgressWindowController* progressWindow() { return ReceiveProgressWindowController::sharedReceiveProgressWindow(); }

QFileDialog* savePanelDialog()
{
    // The dialog is looked up by object name among the application's top-level widgets. Asking for
    // a visible one passes over a dialog that has been dismissed but not yet destroyed. Null means
    // none is up yet, which lets a test poll this function from pump().
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QFileDialog*>(w); panel && panel->objectName() == QLatin1String("receiveFileSavePanel") && panel->isVisible())
            return panel;
    return nullptr;
}

// The save panel as a user answers it: a place, or Cancel (an empty path).
class AnsweringPanel : public SaveFilePanel {
public:
    explicit AnsweringPanel(QString path) : path_(std::move(path)) {}
    // The answer is given inside the call, before ask() returns, so no dialog has to be waited
    // for. The proposed name is recorded first, because the answer may start a whole download
    // before control comes back here.
    void ask(QWidget*, const QString& proposedName, std::function<void(const QString&)> answer) override
    {
        proposed.push_back(proposedName);
        answer(path_);
    }
    std::vector<QString> proposed;

private:
    QString path_;
};

// The fixture gives each test a 5000-byte file on the simulated receiver, one temporary folder to
// save into and another for the downloader's cache. Tests connect a session, choose a panel
// answer, make an offer, and then read what the receiver was sent.
class SessionReceiveFileTest : public SessionTest {
protected:
    // This has to be settled in the constructor, ahead of SetUp(), since the offered addresses
    // name the fixed port 8000.
    SessionReceiveFileTest() { useRealPorts(); }
    void SetUp() override
    {
        SessionTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns only from that function. Without
        // this check the lines below would run on a half-built fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(dir.isValid() && caches.isValid());
        // The factory must be in place before connectSession(), which the tests call later. The
        // cache path is captured by value, while sessionParts() is reached through this, so the
        // factory may be used only while the fixture lives.
        SessionParts::setFactory([this, caches = caches.path()](ConnectedSession&) {
            SessionParts parts = sessionParts();
            // The simulated receiver lives on a loopback address; every other address follows the
            // client's own rule.
            fileshare::QXSessionDownloader::Environment environment;
            environment.cacheFolder = caches;
            environment.addressRefusal = [](const QHostAddress& address) {
                return address == QHostAddress(kReceiverIp) ? QString() : fileshare::fetchRefusal(address, {});
            };
            parts.fileReceiver = std::make_shared<ReceivedFileDownload>(environment);
            return parts;
        });
        // The letters repeat every 23 bytes, a period that does not divide 1000. Byte 1000 is
        // therefore 'L' (1000 % 23 = 11) and byte 0 is 'A', so a resumed download joined at the
        // wrong place gives different content.
        for (int i = 0; i < 5000; ++i)
            content.append(char('A' + i % 23));
        receiver.service().setFile("/share/report.pdf", {content});
    }
    void TearDown() override
    {
        // The panel is set on the class and not on one window, so it would otherwise carry over
        // into the next test.
        ReceiveFileWindowController::setSavePanel(nullptr);
        // A test that stopped at a failed assertion can leave the dialog open. Rejecting it counts
        // as Cancel, and it is done while the session is still there to take the answer, before
        // the base TearDown().
        if (QFileDialog* panel = savePanelDialog())
            panel->reject();
        offerWindow()->close();
        progressWindow()->close();
        SessionTest::TearDown();
    }

    static QString address(const char* path) { return QStringLiteral("http://%1:8000%2").arg(kReceiverIp, QLatin1String(path)); }
    // The receiver offers a file; the offer window shows it.
    void offer(const QString& url, const QString& name)
    {
        // Closing first makes the wait below mean something: a window still open from an earlier
        // offer would satisfy it at once. A failed assertion here ends this helper only, not the
        // calling test.
        offerWindow()->close();
        receiver.masterControl().requestShareFile(url, QStringLiteral("application/pdf"), name);
        ASSERT_TRUE(pump([] { return offerWindow()->isVisible(); }));
    }
    // Call this before the click on Save. The panel is also returned, so a test can read the names
    // that were proposed to it.
    std::shared_ptr<AnsweringPanel> answerPanelWith(const QString& path)
    {
        auto panel = std::make_shared<AnsweringPanel>(path);
        ReceiveFileWindowController::setSavePanel(panel);
        return panel;
    }
    // The values of the client's messages named `key`, in order.
    std::vector<int> sent(const char* key)
    {
        std::vector<int> values;
        // A missing or non-numeric value becomes -1, so it cannot pass for 0, which is a real
        // answer on this channel.
        for (const auto& m : receiver.masterControl().messagesWith(key))
            values.push_back(m.object.value(QLatin1String(key)).toInt(-1));
        return values;
    }
    bool statusArrives(size_t count = 1)
    {
        // The count is the total since the test began, not since the last offer, so a second
        // download has to wait for 2. Tests then compare the whole list, which also catches a
        // surplus message.
        return pump([&] { return sent("shareFileStatus").size() >= count; }, 10000);
    }
    QByteArray fileAt(const QString& path)
    {
        QFile f(path);
        // The marker keeps a file that cannot be opened apart from one that exists but is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    QString progressText() { return progressWindow()->receiveProgressLabel()->text(); }

    QTemporaryDir dir, caches;
    QByteArray content;
};

// No AnsweringPanel is installed here, so the click on Save brings up the real QFileDialog and the
// test works its widgets.
TEST_F(SessionReceiveFileTest, ASavedOfferIsFetchedFromByteZeroAndReportedAsDone)
{
    connectSession(true);
    offer(address("/share/report.pdf"), QStringLiteral("report.pdf"));
    EXPECT_EQ(offerWindow()->receiveFileNameLabel()->text(), QStringLiteral("report.pdf"));
    EXPECT_TRUE(offerWindow()->receiveTipsLabel()->text().contains(QStringLiteral("wants to send you a file")));

    // Save, then the save panel: the proposed name, a folder, Save.
    offerWindow()->saveBtn()->click();
    EXPECT_FALSE(offerWindow()->isVisible());
    QFileDialog* panel = nullptr;
    // The dialog comes up from the event loop, after the click has returned. The condition stores
    // the pointer as it tests it, so the dialog that ended the wait is the one used below.
    ASSERT_TRUE(pump([&] { return (panel = savePanelDialog()) != nullptr; }));
    // fileNameEdit and buttonBox are the object names inside Qt's own file dialog. A native
    // platform dialog could not be driven through them.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("report.pdf"));
    EXPECT_TRUE(sent("replyShareFile").empty()) << "no answer while the panel is open";
    panel->setDirectory(dir.path());
    name->setText(QStringLiteral("report.pdf"));
    auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Save));
    buttons->button(QDialogButtonBox::Save)->click();

    // The status is the last message of an offer, so once it is here the file and the acceptance
    // can be checked without further waiting.
    ASSERT_TRUE(statusArrives());
    const QString saved = dir.filePath(QStringLiteral("report.pdf"));
    EXPECT_EQ(fileAt(saved), content);
    ASSERT_EQ(receiver.service().requestHeads().size(), 1u);
    EXPECT_EQ(receiver.service().requestHeads().front().target, "/share/report.pdf");
    EXPECT_EQ(receiver.service().requestHeads().front().header("Range"), "bytes=0-");
    EXPECT_EQ(sent("replyShareFile"), std::vector<int>{1});
    EXPECT_EQ(sent("shareFileStatus"), std::vector<int>{1});
    // The acceptance goes before the status.
    const auto& messages = receiver.masterControl().messages();
    // This gives the position of the first message that has the key, or the message count if none
    // has. The two list comparisons above establish that both keys are present.
    const auto at = [&](const char* key) {
        return std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.has(key); }) - messages.begin();
    };
    EXPECT_LT(at("replyShareFile"), at("shareFileStatus"));
    EXPECT_TRUE(progressWindow()->isVisible());
    EXPECT_EQ(progressText(), QStringLiteral("Received."));
}

// No file is registered under this path, which is what makes the receiver answer 404. The offer is
// still accepted with 1, because the acceptance goes out before the outcome of the request is
// known; the failure follows as status 0.
TEST_F(SessionReceiveFileTest, A404IsReportedAsFailedWithATipNamingTheFileAndTheStatus)
{
    connectSession(true);
    answerPanelWith(dir.filePath(QStringLiteral("missing.pdf")));
    offer(address("/share/missing.pdf"), QStringLiteral("missing.pdf"));
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(statusArrives());
    EXPECT_EQ(sent("replyShareFile"), std::vector<int>{1});
    EXPECT_EQ(sent("shareFileStatus"), std::vector<int>{0});
    // The status on the channel does not prove that the window is up, so its showing is waited for
    // separately.
    ASSERT_TRUE(pump([] { return progressWindow()->isVisible(); }));
    EXPECT_TRUE(progressText().contains(QStringLiteral("missing.pdf"))) << progressText().toStdString();
    EXPECT_TRUE(progressText().contains(QStringLiteral("HTTP status 404"))) << progressText().toStdString();
    EXPECT_EQ(progressWindow()->receiveProgressButton()->text(), QStringLiteral("Close"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.pdf"))));
}

TEST_F(SessionReceiveFileTest, ACutDownloadResumesFromByte1000AndAnUnrelatedFileIsReplaced)
{
    connectSession(true);
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    {
        // The inner scope closes the file, so its text is on disk before the download deals with
        // the same path.
        QFile unrelated(target);
        ASSERT_TRUE(unrelated.open(QIODevice::WriteOnly));
        unrelated.write("an unrelated file the user chose to replace");
    }
    answerPanelWith(target);
    // The fourth value cuts the transfer after 1000 of the 5000 bytes. The 43 bytes already at the
    // target cannot explain a later resume at 1000: taking the offset from that file would ask for
    // bytes=43-.
    receiver.service().setFile("/share/report.pdf", {content, 0, true, 1000});
    offer(address("/share/report.pdf"), QStringLiteral("report.pdf"));
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(statusArrives());
    EXPECT_EQ(sent("shareFileStatus"), std::vector<int>{0});

    // The same address now serves the whole file, so the second offer needs just the remaining
    // 4000 bytes.
    receiver.service().setFile("/share/report.pdf", {content});
    offer(address("/share/report.pdf"), QStringLiteral("report.pdf"));
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(statusArrives(2));
    EXPECT_EQ(sent("replyShareFile"), (std::vector<int>{1, 1}));
    EXPECT_EQ(sent("shareFileStatus"), (std::vector<int>{0, 1}));
    ASSERT_EQ(receiver.service().requestHeads().size(), 2u);
    EXPECT_EQ(receiver.service().requestHeads()[0].header("Range"), "bytes=0-");
    EXPECT_EQ(receiver.service().requestHeads()[1].header("Range"), "bytes=1000-");
    EXPECT_EQ(fileAt(target), content) << "the unrelated file is replaced, never appended to";
}

TEST_F(SessionReceiveFileTest, EveryOfferIsAnsweredAndASaveThatCannotDownloadIsNotAccepted)
{
    connectSession(true);
    // Cancel in the window.
    offer(address("/share/report.pdf"), QStringLiteral("report.pdf"));
    // Each step of this test adds one reply, so the waits count 1, 2, 3, 4 and the full list is
    // compared at the end.
    offerWindow()->cancelBtn()->click();
    ASSERT_TRUE(pump([&] { return sent("replyShareFile").size() == 1; }));
    // Save, then Cancel in the save panel.
    answerPanelWith(QString());
    offer(address("/share/report.pdf"), QStringLiteral("report.pdf"));
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(pump([&] { return sent("replyShareFile").size() == 2; }));
    // An address that is not http: refused, with the reason shown; nothing else is sent.
    answerPanelWith(dir.filePath(QStringLiteral("x.pdf")));
    // The panel supplies a usable path, so it is the address that stops this offer. The check
    // comes before the reply, which is why the user's Save is answered with 0.
    offer(QStringLiteral("file:///etc/passwd"), QStringLiteral("x.pdf"));
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(pump([&] { return sent("replyShareFile").size() == 3; }));
    EXPECT_TRUE(progressText().contains(QStringLiteral("not http"))) << progressText().toStdString();
    // An address of this computer (here its loopback): refused the same way, and never fetched.
    answerPanelWith(dir.filePath(QStringLiteral("y.pdf")));
    // Port and path match the file that is really served; the host alone makes the difference.
    offer(QStringLiteral("http://127.0.0.1:8000/share/report.pdf"), QStringLiteral("y.pdf"));
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(pump([&] { return sent("replyShareFile").size() == 4; }));
    EXPECT_TRUE(progressText().contains(QStringLiteral("loopback"))) << progressText().toStdString();
    // This must stand before the next offer, which does download and would add a request.
    EXPECT_TRUE(receiver.service().requestHeads().empty());
    // An offer during a cast shows over the main window and is answered.
    fake->mirroring = true;
    view->showCastPanel();
    auto panel = answerPanelWith(dir.filePath(QStringLiteral("cast.pdf")));
    offer(address("/share/report.pdf"), QStringLiteral("../../cast.pdf"));
    EXPECT_EQ(offerWindow()->receiveFileNameLabel()->text(), QStringLiteral("cast.pdf")) << "only the last component";
    offerWindow()->saveBtn()->click();
    ASSERT_TRUE(statusArrives());
    EXPECT_EQ(panel->proposed, std::vector<QString>{QStringLiteral("cast.pdf")});
    // Four refusals come first, then the acceptance. A single status goes with the five replies,
    // since an offer answered with 0 has no download to report on.
    EXPECT_EQ(sent("replyShareFile"), (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_EQ(sent("shareFileStatus"), std::vector<int>{1});
    EXPECT_EQ(fileAt(dir.filePath(QStringLiteral("cast.pdf"))), content);
}

TEST_F(SessionReceiveFileTest, TheProgressShowsBytesAndPercentAndItsButtonCancels)
{
    connectSession(true);
    // The last value makes the receiver stop sending after 1000 bytes without closing, and the -1
    // leaves the cut unused. 1000 of 5000 bytes is a steady 20%.
    receiver.service().setFile("/share/report.pdf", {content, 0, true, -1, {}, 1000});
    answerPanelWith(dir.filePath(QStringLiteral("report.pdf")));
    offer(address("/share/report.pdf"), QStringLiteral("report.pdf"));
    offerWindow()->saveBtn()->click();
    // The window shows the progress on its 0.5 s timer.
    ASSERT_TRUE(within(std::chrono::seconds(2), [&] { return progressText().contains(QStringLiteral("(20%)")); }))
        << progressText().toStdString();
    EXPECT_EQ(progressWindow()->receiveProgressBar()->value(), 20);
    EXPECT_EQ(progressWindow()->receiveProgressNameLabel()->text(), QStringLiteral("report.pdf"));
    EXPECT_TRUE(view->session().isReceiveProgressTimerRunning());
    // The window is refreshed on its timer even while no byte arrives.
    progressWindow()->receiveProgressLabel()->setText(QString());
    // The label was emptied by hand and the transfer stands still, so new text can come only from
    // the timer. One second leaves room for two of its ticks.
    ASSERT_TRUE(within(std::chrono::seconds(1), [&] { return !progressText().isEmpty(); }));

    progressWindow()->receiveProgressButton()->click();
    ASSERT_TRUE(statusArrives());
    // A cancelled download is reported with the same 0 as a failed one. The window closes here,
    // whereas after a failure it stays up to show the tip.
    EXPECT_EQ(sent("shareFileStatus"), std::vector<int>{0});
    EXPECT_FALSE(progressWindow()->isVisible());
    EXPECT_FALSE(view->session().isReceiveProgressTimerRunning());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("report.pdf"))));
}

TEST(ReceiveFileNames, TheOfferedNamesLastComponentOnly)
{
    // Both kinds of slash separate components and control characters are dropped, so "a\nb\t.txt"
    // becomes "ab.txt". A name of ".." yields nothing usable, and the address's last component is
    // taken instead with %20 decoded to a space. If the address has none either, the result is
    // empty.
    const struct {
        const char* offered;
        const char* url;
        const char* name;
    } cases[] = {
        {"report.pdf", "", "report.pdf"},
        {"../../.bashrc", "", ".bashrc"},
        {"..\\..\\evil.exe", "", "evil.exe"},
        {"a\nb\t.txt", "", "ab.txt"},
        {"..", "http://x/files/Slides%20One.pptx", "Slides One.pptx"},
        {"", "http://x/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectedSession::offeredFileName(QString::fromUtf8(c.offered), QString::fromUtf8(c.url)), QString::fromUtf8(c.name))
            << c.offered;
}

} // namespace
} // namespace quorix::test
