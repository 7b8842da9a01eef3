// The device list over real discovery, with simulated receivers on hosts of their own.
#include "base/UserDefaults.h"
#include "control/ConnectManage.h"
#include "control/QXGlobalSocket.h"
#include "discovery/QXDeviceDiscovery.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "FreshProcessState.h"
#include "NetworkLab.h"
#include "SimControlReceiver.h"
#include "SimDiscoveryResponder.h"
#include "TestSupport.h"
#include "ui/discovery/SearchDeviceViewController.h"
#include "ui/discovery/ShowDeviceViewController.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/MainWindow.h"
#include "ui/session/ConnectSucceedViewController.h"

#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::test;

// Runs the whole path from discovery to a session and back. Two receivers, on addresses handed out
// by the lab, answer probes and control commands; the device list fills from their replies, a
// click in the second row connects, and disconnecting starts the search again. Defaults and host
// facts are set before the controllers exist. At the end the search is stopped and the
// process-wide state reset before the receivers go.
TEST(DeviceListLab, ReceiversAppearAndAChoiceOpensTheSession)
{
    NetworkLab* lab = NetworkLab::instance();
    if (!lab)
        GTEST_SKIP() << "needs root and the ip tool";
    NetworkLab::installHostFacts();
    QuorixGlobal::createHistoryQueue();
    UserDefaults::standard().setValue("QuorixMacClientName", "Lab Mac");
    UserDefaults::standard().setValue("QuorixClientFirstTimeInstall", "notFirstTimeInstall");
    setLocalNetworkGranted(true);

    // Both simulated services of a receiver are started on the same address, since the control
    // connection goes to the address discovery reported.
    struct Receiver {
        QString address;
        sim::SimDiscoveryResponder discovery;
        sim::SimControlReceiver control;
    };
    Receiver first, second;
    // The pairs carry pointers so that the loop sets up first and second themselves and not
    // copies.
    for (auto [r, name] : {std::pair{&first, "Alpha Room"}, std::pair{&second, "Beta Room"}}) {
        r->address = lab->addReceiver();
        r->discovery.setName(name);
        r->discovery.setFeatures(0x1);
        r->control.commands().setServerInfo(QByteArray(R"({"name":")") + name + R"(","feature":"1"})");
        lab->inReceiver(r->address, [&] {
            ASSERT_TRUE(r->discovery.start(QHostAddress(r->address)));
            ASSERT_TRUE(r->control.start(QHostAddress(r->address), {false, false}));
        });
    }

    MainWindow window;
    QuorixGlobal::setOnlyWindow(&window);
    SearchDeviceViewController search;
    ShowDeviceViewController list(&window, &search, [] { return new ConnectSucceedViewController; });
    // The second call leaves the search page showing; the list must take its place by itself once
    // receivers are found, which the contentView check below confirms.
    window.setContentView(&list);
    window.setContentView(&search);
    QuorixGlobal::setSearchView(&search);
    window.show();
    list.viewDidLoad();

    // The first report comes 0.6 s after the start; a busy machine may need longer.
    ASSERT_TRUE(waitUntil([&] { return list.device_list().size() == 2; }, 5000));
    EXPECT_EQ(window.contentView(), &list);
    auto* cell = qobject_cast<DeviceInformationCellView*>(list.showDevice_listTableView()->cellView(0, "deviceInformationColumn"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->deviceName()->text(), "Alpha Room");
    EXPECT_EQ(cell->deviceIp()->text(), first.address);

    auto* connect = qobject_cast<ConnectCellView*>(list.showDevice_listTableView()->cellView(1, "connectColumn"));
    ASSERT_TRUE(connect);
    connect->connectButton()->click();
    // The trailing null check matters: without a session view the cast gives null, and a null
    // content view would compare equal to it.
    ASSERT_TRUE(waitUntil([&] { return window.contentView() == qobject_cast<ConnectSucceedViewController*>(list.sessionView()) && window.contentView(); }, 10000));
    EXPECT_EQ(DataManage::sharedDataManage().curConnectDevice()->mHostIp(), second.address);
    EXPECT_EQ(second.control.commands().commands().at(1).raw, "getServerInfo\r\n1\r\n\r\n");
    EXPECT_FALSE(QXDeviceDiscovery::sharedQXDeviceCommand().isSearching()) << "the probes stop";
    // The predicate never holds, so the wait lasts its full 1.5 s; an unchanged count afterwards
    // means no probe arrived in that time.
    const int probes = first.discovery.probesReceived();
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(first.discovery.probesReceived(), probes);

    qobject_cast<ConnectSucceedViewController*>(list.sessionView())->connectSucceed_disconnectButtonClickAction();
    // Disconnecting has resumed the search, so it must be stopped again before the state is reset.
    EXPECT_TRUE(QXDeviceDiscovery::sharedQXDeviceCommand().isSearching());
    QXDeviceDiscovery::sharedQXDeviceCommand().stopGetDeviceList();
    test::resetProcessWideState();
    for (Receiver* r : {&first, &second}) {
        r->discovery.stop();
        r->control.stop();
    }
}
