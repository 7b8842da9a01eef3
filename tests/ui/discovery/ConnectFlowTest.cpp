// The connect flow from a pick, an address or a PIN to the session view and back, against
// simulated receivers.
#include "DeviceViewsFixture.h"
#include "FakeTimeIo.h"

#include "ui/discovery/ModifyDeviceNameWindowController.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/ViewIdentifier.h"

#include <QDateTime>
#include <QLabel>

using namespace quorix;
using namespace quorix::test;
using namespace std::chrono_literals;

namespace {
// The feature is hexadecimal text: the tests list this receiver with 0x100001, and the one below
// with 0x41. A list pick of this one leads straight to the session, while a pick of the one below
// asks for a password first.
const QByteArray kPlainInfo = R"({"name":"Room 7","feature":"100001","versionFeature":3})";
const QByteArray kPasswordInfo = R"({"name":"Locked Room","feature":"41"})";

PinOrIpFailWindowController* failWindow() { return PinOrIpFailWindowController::sharedInteractionTipWindow(); }
EnterPinWindowController* passwordWindow() { return EnterPinWindowController::sharedInteractionTipWindow(); }
} // namespace

// Takes one receiver through a whole round: report, pick, handshake, a rename during the session,
// disconnect, and the record left in the history.
TEST_F(DeviceViewsTest, ListPickConnectsAndTheSessionEndHandsTheWindowBack)
{
    sim::SimControlReceiver& r = addReceiver("127.0.0.2", kPlainInfo);
    report({listed("127.0.0.2", "Room 7", 0x100001)});
    EXPECT_EQ(window->contentView(), list) << "receivers bring the list in";
    EXPECT_EQ(list->showDevice_listTableView()->numberOfRows(), 1);

    pickRow(0);
    EXPECT_TRUE(ConnectTipWindowController::sharedConnectTipWindow()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
    // The six bytes are the four letters and the line end; they have to open the connection, ahead
    // of the first command.
    EXPECT_EQ(r.commands().connectionBytes().front().left(6), "auth\r\n");
    // An ASSERT, because the next check reads index 1 and would run past the end of a shorter
    // list.
    ASSERT_GE(r.commands().commands().size(), 2u);
    EXPECT_EQ(r.commands().commands()[1].raw, "getServerInfo\r\n1\r\n\r\n");
    EXPECT_FALSE(searching) << "the probes stop";
    EXPECT_FALSE(ConnectTipWindowController::sharedConnectTipWindow()->isVisible());
    const auto current = DataManage::sharedDataManage().curConnectDevice();
    ASSERT_TRUE(current);
    // The server information names it; the moderator's client-information reply may rename it since.
    EXPECT_TRUE(current->mDevicename() == "Room 7" || current->mDevicename() == "Sim Receiver");
    EXPECT_TRUE(current->isConnect());
    EXPECT_EQ(current->heart_beatPort(), 57395) << "a moderator receiver gets its channel's port before the view loads";
    EXPECT_EQ(QuorixGlobal::getServerType(), 3);
    // The session view can show before the receiver has accepted the second channel, so this is
    // waited for and not checked at once.
    ASSERT_TRUE(waitUntil([&] { return r.masterControl().acceptedConnections() > 0; }, 10000));

    // A changed client name reaches the receiver in a new client-information message.
    ASSERT_TRUE(waitUntil([&] { return !r.masterControl().messagesWith("reportClientInfo").empty(); }, 10000));
    ModifyDeviceNameWindowController* name = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    name->showFromMenu(window);
    typeEntry(name->modifyDeviceName_editBox(), "Renamed Mac");
    name->modifyDeviceName_confirmButtonClickAction();
    // One such message has already arrived with the old name, so the wait looks for the new name
    // in the messages; a check that the list is not empty would pass at once.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : r.masterControl().messagesWith("reportClientInfo"))
            if (m.line.contains("Renamed Mac"))
                return true;
        return false;
    }, 10000));

    // The user's disconnect: the past receiver is stored, discovery restarts, the search page shows.
    const int starts = discoveryStarts;
    qobject_cast<ConnectSucceedViewController*>(list->sessionView())->connectSucceed_disconnectButtonClickAction();
    EXPECT_EQ(window->contentView(), search);
    EXPECT_GT(discoveryStarts, starts);
    EXPECT_FALSE(DataManage::sharedDataManage().curConnectDevice());
    // The empty task serves as a barrier: the history work the disconnect queued ahead of it is
    // finished before the store is read.
    QuorixGlobal::getHistoryQueue()->sync([] {});
    const auto stored = HistoryStore().history_selectByIp("127.0.0.2");
    ASSERT_TRUE(stored);
    // `current` was fetched before the disconnect; curConnectDevice() is already empty here and
    // could not supply the name.
    EXPECT_EQ(stored->deviceName, current->mDevicename()) << "the name as the session last knew it";
    EXPECT_TRUE(HistoryStore().history_selectAll_connectByIp().empty()) << "a list pick is no typed address";
}

TEST_F(DeviceViewsTest, PasswordWindowSendsTheUpperCasedPasswordAndReportsAWrongOne)
{
    sim::SimControlReceiver& r = addReceiver("127.0.0.3", kPasswordInfo);
    // Set before the pick, so that the first password check is already answered with a refusal.
    r.commands().setPasswordReply("failed");
    report({listed("127.0.0.3", "Locked Room", 0x41)});
    pickRow(0);
    ASSERT_TRUE(waitUntil([&] { return passwordWindow()->isVisible(); }, 10000));
    EXPECT_FALSE(ConnectTipWindowController::sharedConnectTipWindow()->isVisible());
    EXPECT_TRUE(passwordWindow()->enterPin_tipTittle()->text().contains("Locked Room"));

    // Capturing starts before the password is typed, so the log check below covers both the entry
    // and the sending.
    test::LogCapture log;
    typeEntry(passwordWindow()->enterPin_pinTextField(), "ab12");
    QTest::keyClick(passwordWindow()->enterPin_pinTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return failWindow()->isVisible(); }, 10000));
    EXPECT_EQ(r.commands().commandsNamed("CHECKPASSWORD").back().raw, "CHECKPASSWORD\r\nAB12\r\n\r\n");
    // The failure window serves several kinds of failure; the identifier on its button tells them
    // apart. A wrong password gives this one, a failed address attempt gives "ipOrPinConnect".
    EXPECT_EQ(viewIdentifier(failWindow()->pinOripFail_reEnterButton()), "pinCheckFail");
    EXPECT_FALSE(log->contains("AB12")) << "the password never reaches the log";

    // Re-enter offers the password window again with the same check; "success" opens the session.
    r.commands().setPasswordReply("success");
    failWindow()->reEnterButtonClickAction();
    // Checked without a wait: the button's action has to bring the password window back before it
    // returns, with no new round to the receiver.
    ASSERT_TRUE(passwordWindow()->isVisible());
    typeEntry(passwordWindow()->enterPin_pinTextField(), "ab12");
    passwordWindow()->enterPin_confirmButtonClickAction();
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
}

TEST_F(DeviceViewsTest, SilentReceiverByAddressConnectsAsUnknownAndIsRemembered)
{
    sim::SimControlReceiver& r = addReceiver("127.0.0.4", kPlainInfo);
    // The receiver accepts the connection but leaves the request unanswered, which forces the
    // attempt through its time-out.
    r.commands().setServerInfoAnswer(sim::SimCommandServer::Answer::Silent);
    // An empty report leaves the search page in the window, and the address field is on that page.
    report({});
    ASSERT_EQ(window->contentView(), search);
    typeEntry(search->searchDev_ipOrPinEdit(), "127.0.0.4");
    // Started before the key press, so the measured time includes the whole attempt. The lower
    // bound of 1300 ms leaves 100 ms of slack under the 1.4 s time-out.
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(search->searchDev_ipOrPinEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
    EXPECT_GE(clock.elapsed(), 1300) << "the server information is awaited for 1.4 s";
    const auto current = DataManage::sharedDataManage().curConnectDevice();
    ASSERT_TRUE(current);
    // This exact spelling is what the client gives a receiver that did not name itself, and the
    // history record below has to carry the same text.
    EXPECT_EQ(current->mDevicename(), "unKnow");
    EXPECT_EQ(current->mServer_features(), 0);
    EXPECT_TRUE(search->searchDev_ipOrPinEdit()->text().isEmpty());
    QuorixGlobal::getHistoryQueue()->sync([] {});
    const auto typed = HistoryStore().history_selectAll_connectByIp();
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed.front().deviceIp, "127.0.0.4");
    EXPECT_EQ(typed.front().deviceName, "unKnow");
}

TEST_F(DeviceViewsTest, EightLetterPinConnectsAndUsesThePinAsThePassword)
{
    // This receiver asks for a password when picked from the list, so the missing password window
    // below is due to the PIN and not to an open receiver.
    sim::SimControlReceiver& r = addReceiver("127.0.0.2", kPasswordInfo);
    report({});
    typeEntry(search->searchDev_ipOrPinEdit(), "ztcrjvkn");
    // The field itself turns the letters to upper case, and the same text is later sent as the
    // password.
    EXPECT_EQ(search->searchDev_ipOrPinEdit()->text(), "ZTCRJVKN");
    search->searchDev_ipOrPinButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
    EXPECT_FALSE(passwordWindow()->isVisible()) << "a PIN connection asks no password";
    EXPECT_EQ(r.commands().commandsNamed("CHECKPASSWORD").back().raw, "CHECKPASSWORD\r\nZTCRJVKN\r\n\r\n");
}

TEST_F(DeviceViewsTest, SixDigitPinIsTriedOnceMoreAtTheOwnSubnetsFirstHost)
{
    // 998712 names 127.0.5.7 (nobody there); the retry goes to 127.0.5.1.
    sim::SimControlReceiver& r = addReceiver("127.0.5.1", kPlainInfo);
    report({});
    typeEntry(search->searchDev_ipOrPinEdit(), "998712");
    QTest::keyClick(search->searchDev_ipOrPinEdit(), Qt::Key_Return);
    // The longer limit has to hold two attempts, the one at the address nobody answers and the
    // retry.
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 15000));
    EXPECT_EQ(DataManage::sharedDataManage().curConnectDevice()->mHostIp(), "127.0.5.1");
    // Exactly one connection shows that the first attempt went elsewhere and that the retry was
    // not repeated.
    EXPECT_EQ(r.commands().acceptedConnections(), 1);
}

TEST_F(DeviceViewsTest, FailedAttemptShowsTheFailureWindowAndStopsListening)
{
    report({});
    typeEntry(search->searchDev_ipOrPinEdit(), "127.0.0.9");
    QTest::keyClick(search->searchDev_ipOrPinEdit(), Qt::Key_Return);
    // Checked right after the key press, while the attempt is still running. Without it, the check
    // after the failure would also pass if nothing had ever been registered.
    EXPECT_TRUE(search->connectFlow()->isRegisteredForSocket());
    ASSERT_TRUE(waitUntil([&] { return failWindow()->isVisible(); }, 15000));
    EXPECT_EQ(viewIdentifier(failWindow()->pinOripFail_reEnterButton()), "ipOrPinConnect");
    EXPECT_FALSE(search->connectFlow()->isRegisteredForSocket()) << "a failed attempt drops its registrations";

    // The other page's later success is not the search page's: it stays out of it.
    failWindow()->close();
    addReceiver("127.0.0.2", kPlainInfo);
    report({listed("127.0.0.2", "Room 7", 0x100001)});
    int handOvers = 0;
    // The observer is keyed by `this` and holds a reference to the local counter, so it is removed
    // by the same key before the counter goes out of scope.
    NotificationCenter::defaultCenter().addObserver("searchConnectActionForConfirm", this,
                                                    [&](const Notification&) { ++handOvers; });
    // This attempt starts from the list page. The search page's flow dropped its registrations
    // when its own attempt failed, so the success must not make it post the hand-over.
    pickRow(0);
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(handOvers, 0);
}

TEST_F(DeviceViewsTest, FailureOfAHistoryPickIsReportedOverTheMainWindow)
{
    report({});
    // Brings the history page into the window, so the last check can show that a failure leaves
    // the user on the page the pick came from.
    list->showDevice_historyListAboveButtonClickAction();
    ASSERT_EQ(window->contentView(), list->historyDeviceViewController());
    DevicesManager manager;
    // Called directly with a made-up device, as no row has to exist for it. No receiver was added
    // at this address, so the attempt fails.
    list->connectOperator(listed("127.0.0.9", "Gone"), &manager);
    ASSERT_TRUE(waitUntil([&] { return failWindow()->isVisible(); }, 15000));
    EXPECT_FALSE(ConnectTipWindowController::sharedConnectTipWindow()->isVisible());
    EXPECT_EQ(window->contentView(), list->historyDeviceViewController());
}

TEST_F(DeviceViewsTest, CancelEndsTheAttemptQuietlyWhicheverMarkIsSet)
{
    // Cancelled while the server information is outstanding: the 1.4 s time-out ends it quietly.
    sim::SimControlReceiver& silent = addReceiver("127.0.0.5", kPlainInfo);
    silent.commands().setServerInfoAnswer(sim::SimCommandServer::Answer::Silent);
    report({});
    typeEntry(search->searchDev_ipOrPinEdit(), "127.0.0.5");
    QTest::keyClick(search->searchDev_ipOrPinEdit(), Qt::Key_Return);
    // The cancel must land while the request is outstanding, so the test first waits until the
    // receiver has seen it.
    ASSERT_TRUE(waitUntil([&] { return silent.commands().commandsNamed("getServerInfo").size() == 1; }, 10000));
    ConnectTipWindowController::sharedConnectTipWindow()->connectTip_cancelButtonClickAction();
    EXPECT_TRUE(search->connectFlow()->isCancelConnectByIp());
    // The condition never holds, so this simply runs the event loop for 1.8 s, past the 1.4 s
    // time-out. Its false result is expected and ignored; the checks after it would prove nothing
    // if made earlier.
    waitUntil([] { return false; }, 1800);
    EXPECT_FALSE(sessionShows());
    EXPECT_FALSE(passwordWindow()->isVisible());
    EXPECT_FALSE(search->connectFlow()->isCancelled()) << "the quiet end clears the marks";

    // A PIN attempt cancelled (its tip sets the by-address mark) whose password check then fails
    // shows no failure window.
    sim::SimControlReceiver& locked = addReceiver("127.0.0.2", kPasswordInfo);
    locked.commands().setPasswordReply("failed");
    // The split answer with its 400 ms delay keeps the password check open long enough for the
    // cancel to fall between the request and the complete reply.
    locked.commands().setPasswordAnswer(sim::SimCommandServer::Answer::Split);
    locked.commands().setSplitDelayMs(400);
    typeEntry(search->searchDev_ipOrPinEdit(), "ZTCRJVKN");
    QTest::keyClick(search->searchDev_ipOrPinEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return locked.commands().commandsNamed("CHECKPASSWORD").size() == 1; }, 10000));
    ConnectTipWindowController::sharedConnectTipWindow()->connectTip_cancelButtonClickAction();
    // Again a plain wait with the event loop running, well beyond the 400 ms delay, so a failure
    // window that was going to appear would be showing by now.
    waitUntil([] { return false; }, 3500);
    EXPECT_FALSE(failWindow()->isVisible());
    EXPECT_FALSE(sessionShows());
}

TEST_F(DeviceViewsTest, NetworkChangeEndsAShowingSessionBeforeTheSearchPageTakesTheWindow)
{
    sim::SimControlReceiver& r = addReceiver("127.0.0.6", R"({"name":"Plain","feature":"1"})");
    report({listed("127.0.0.6", "Plain", 0x1)});
    pickRow(0);
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
    // A QPointer turns null if the view is deleted. It is taken now because the session is still
    // needed after the search page has replaced it in the window.
    QPointer<ConnectSucceedViewController> session = qobject_cast<ConnectSucceedViewController*>(list->sessionView());

    // A burst of changes gives one handling, 0.3 s after the last.
    FakeTiming& timing = fakeTiming.emplace();
    list->scheduleHandleNetworkChange();
    timing.advance(200ms);
    list->scheduleHandleNetworkChange();
    // With a delay of 300 ms, the first change at 0 would be due at 300 and the second, made at
    // 200, is due at 500. This step reaches 499, where the session must still show, which proves
    // that the second change restarted the delay. One more millisecond brings the handling.
    timing.advance(std::chrono::milliseconds(ShowDeviceViewController::kNetworkChangeDelayMs) - 1ms);
    EXPECT_TRUE(sessionShows());
    timing.advance(1ms);
    EXPECT_EQ(window->contentView(), search);
    EXPECT_TRUE(session->session().deviceAckTimeout()) << "the session ran its disconnect";
    EXPECT_FALSE(DataManage::sharedDataManage().curConnectDevice());
    // The goodbye travels over a real socket, so the event loop has to be pumped while the fake
    // time is in place.
    ASSERT_TRUE(pumpUntil(timing, [&] { return !r.commands().commandsNamed("sayByebye").empty(); }));
    EXPECT_TRUE(searching) << "discovery restarts with a network";
}

TEST_F(DeviceViewsTest, LoneFirstHostReceiverConnectsByItselfOnTheFirstReportOnly)
{
    addReceiver("127.0.0.1", kPlainInfo);
    // Marks the coming report as the first one. No row is picked in this test, so the session can
    // only come from the automatic connect, which must also clear the mark.
    QuorixGlobal::setIsFirstSearchDevice(true);
    report({listed("127.0.0.1", "Front", 0x100001)});
    ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000));
    EXPECT_FALSE(QuorixGlobal::getIsFirstSearchDevice());
}

TEST_F(DeviceViewsTest, AtMostFiveTypedAddressesAreKept)
{
    report({});
    for (int i = 1; i <= 6; ++i) {
        const QString address = QString("127.0.1.%1").arg(i + 1);
        sim::SimControlReceiver& r = addReceiver(address, R"({"name":"Typed","feature":"1"})");
        (void)r;
        typeEntry(search->searchDev_ipOrPinEdit(), address);
        QTest::keyClick(search->searchDev_ipOrPinEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return sessionShows(); }, 10000)) << address.toStdString();
        // The disconnect brings back the search page, whose field the next round types into, and
        // queues the history work that the barrier below waits for.
        qobject_cast<ConnectSucceedViewController*>(list->sessionView())->connectSucceed_disconnectButtonClickAction();
        QuorixGlobal::getHistoryQueue()->sync([] {});
        // Each record gets a later time: the history stamps records with the wall clock's milliseconds.
        const qint64 stamped = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > stamped; }));
    }
    const auto typed = HistoryStore().history_selectAll_connectByIp();
    ASSERT_EQ(typed.size(), 5u);
    for (const auto& record : typed)
        EXPECT_NE(record.deviceIp, "127.0.1.2") << "the oldest went";
}
