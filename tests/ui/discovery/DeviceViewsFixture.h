/*
 * Builds the views for each test and swaps discovery for two callbacks: starting keeps the report
 * function and counts the start, stopping clears a flag. A test starts a receiver, hands a
 * matching device to the list through the kept function, and presses that row's button to connect
 * over loopback. Teardown runs the other way round, with the views deleted before the receivers
 * they talk to are stopped.
 */
#pragma once
// The main window with the device list and the search page, discovery replaced by lists the test
// hands in, this computer's network facts given by the test, and simulated receivers on loopback
// addresses inside the test's own network namespace.
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "control/QXGlobalSocket.h"
#include "discovery/DevicesManager.h"
#include "discovery/HistoryStore.h"
#include "FreshProcessState.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "model/QXStore.h"
#include "platform/testing/FakeTiming.h"
#include "PrivateNetwork.h"
#include "SimControlReceiver.h"
#include "TestSupport.h"
#include "ui/discovery/ConnectTipWindows.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/discovery/SearchDeviceViewController.h"
#include "ui/discovery/ShowDeviceViewController.h"
#include "ui/discovery/TextFieldExpand.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/MainWindow.h"
#include "ui/session/ConnectSucceedViewController.h"
#include "UiTestSupport.h"

#include <QHostAddress>
#include <QTest>

#include <gtest/gtest.h>

#include <list>
#include <optional>

namespace quorix::test {

// This computer as the tests see it: one wired interface with the given address.
class FakeHostFacts : public HostFactsSource {
public:
    explicit FakeHostFacts(QString address) : address_(std::move(address)) {}
    std::vector<NetInterface> interfaces() const override
    {
        // An empty address stands for a computer without any network interface, not for an
        // interface lacking an address.
        if (address_.isEmpty())
            return {};
        return {{QStringLiteral("en0"), address_, true, NetInterfaceKind::Wired, QStringLiteral("02:00:00:00:00:01")}};
    }
    std::optional<QString> wifiSsid() const override { return QStringLiteral("Lab"); }
    QString hardwareModel() const override { return QStringLiteral("Lab"); }
    // Public and not const, so a test can change it through hostFacts; the next call of
    // interfaces() builds its answer from the new value.
    QString address_;
};

class DeviceViewsTest : public FreshProcessTest {
protected:
    void SetUp() override
    {
        // Checked before the base class is set up. GoogleTest still calls TearDown after a skip
        // here, which is why the view pointers start as null and are deleted without a check.
        if (!enterPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        FreshProcessTest::SetUp();
        hostFacts = std::make_shared<FakeHostFacts>(QStringLiteral("127.0.5.20"));
        QuorixGlobal::setHostFactsSource(hostFacts);
        QuorixGlobal::createHistoryQueue();
        UserDefaults::standard().setValue("QuorixMacClientName", "Test Mac");
        UserDefaults::standard().setValue("QuorixClientFirstTimeInstall", "notFirstTimeInstall");
        setLocalNetworkGranted(true);

        window = new MainWindow;
        window->resize(860, 630);
        QuorixGlobal::setOnlyWindow(window);
        search = new SearchDeviceViewController;
        list = new ShowDeviceViewController(window, search, [] { return new ConnectSucceedViewController; });
        // Both callbacks are in place before viewDidLoad runs, so a search begun there reaches the
        // fixture and not the network. They capture this, so the list must not outlive the
        // fixture.
        list->setDiscoveryForTesting(
            [this](std::function<void(const std::vector<Device>&, int64_t)> report) {
                ++discoveryStarts;
                searching = true;
                report_ = std::move(report);
            },
            [this] { searching = false; });
        window->setContentView(list);
        // Replaces the list set just before, so a test begins on the search page with the list
        // already known to the window.
        window->setContentView(search);
        QuorixGlobal::setSearchView(search);
        window->show();
        list->viewDidLoad();
    }

    void TearDown() override
    {
        // Tip and password windows are top-level widgets of their own and would stay open into the
        // next test; the main window is left out because it is deleted below.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window && w->isVisible())
                w->close();
        // The list was given pointers to the window and the search page, so it goes first. Should
        // the window be the parent of either page, Qt takes a deleted child off its parent, and
        // nothing is deleted twice.
        delete list;
        delete search;
        delete window;
        FreshProcessTest::TearDown();
        for (auto& r : receivers)
            r.stop();
        // Waits the full 50 ms, as the predicate never becomes true.
        waitUntil([] { return false; }, 50);
    }

    // A simulated receiver's control side at `address`.
    sim::SimControlReceiver& addReceiver(const QString& address, const QByteArray& serverInfo)
    {
        receivers.emplace_back();
        sim::SimControlReceiver& r = receivers.back();
        QString error;
        EXPECT_TRUE(r.start(QHostAddress(address), {}, &error)) << error.toStdString();
        r.commands().setServerInfo(serverInfo);
        return r;
    }

    // Makes only the list entry. To connect to it, a test must also call addReceiver with the same
    // address.
    static Device listed(const QString& address, const QString& name, int64_t features = 0x1)
    {
        Device d;
        d.setMHostIp(address);
        d.setMDevicename(name);
        d.setMServer_features(features);
        d.setMPort(8121);
        return d;
    }

    void report(const std::vector<Device>& devices)
    {
        // Empty until discovery has been started once. Stopping does not clear it, so a report can
        // still be delivered after the search has ended.
        ASSERT_TRUE(report_);
        report_(devices, devices.empty() ? 2 : 0);
    }

    // Presses the connect button of a list row.
    void pickRow(int row)
    {
        auto* cell = qobject_cast<ConnectCellView*>(list->showDevice_listTableView()->cellView(row, "connectColumn"));
        ASSERT_TRUE(cell);
        cell->connectButton()->click();
    }

    void typeEntry(TextFieldExpand* field, const QString& text)
    {
        // Focus comes first, then the old text is removed, so the simulated keys reach the field
        // and the entry is exactly the given text.
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, text);
    }

    bool sessionShows() const
    {
        // The first half rules out a match of null with null while there is no session view.
        return window->contentView() && window->contentView() == qobject_cast<ConnectSucceedViewController*>(list->sessionView());
    }

    static std::vector<QString> commandNames(sim::SimControlReceiver& r)
    {
        std::vector<QString> names;
        for (const auto& c : r.commands().commands())
            names.push_back(c.name);
        return names;
    }

    std::shared_ptr<FakeHostFacts> hostFacts;
    MainWindow* window = nullptr;
    SearchDeviceViewController* search = nullptr;
    ShowDeviceViewController* list = nullptr;
    std::function<void(const std::vector<Device>&, int64_t)> report_;
    int discoveryStarts = 0;
    bool searching = false;
    // A std::list keeps its elements in place, so the references addReceiver returned stay valid
    // when further receivers are added.
    std::list<sim::SimControlReceiver> receivers;
    // A fake clock a test puts in place midway (the timers started from then on run on it); it
    // outlives the views, which may still hold timers on it.
    std::optional<FakeTiming> fakeTiming;
};

} // namespace quorix::test
