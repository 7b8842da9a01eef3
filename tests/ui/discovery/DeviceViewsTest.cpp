// The device views without receivers: cells, the history view, suggestions and page switching.
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "discovery/HistoryStore.h"
#include "model/Device.h"
#include "model/QuorixGlobal.h"
#include "model/QXStore.h"
#include "platform/testing/FakeTiming.h"
#include "ui/discovery/AddressEntry.h"
#include "ui/discovery/ConnectFlow.h"
#include "ui/discovery/DeviceCells.h"
#include "ui/discovery/DeviceGearMenu.h"
#include "ui/discovery/HistoryDeviceViewController.h"
#include "ui/kit/ButtonExpand.h"
#include "ui/kit/FlatButton.h"
#include "UiTestSupport.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quorix;

// Drives the widgets directly, with rows from small local data sources, past receivers from the
// history store and live devices passed in by hand. The table pulls its row count, cells and
// heights from its source on reload, while the history view picks up stored entries when it is
// built. Tests that use the store create the history queue first and empty the table they use
// before and after, so that entries left by one do not change the counts of another. Window
// activation is waited for, whereas pruning runs on a fake clock.
TEST(DeviceCells, SeparatorBandsAndRowLookup)
{
    // For a row 57 high the lower line starts at 57 - 1.5 = 55.5. Row 0 has a second line at its
    // top edge, as no row above it supplies one.
    const auto first = TableRowView::separatorBands(0, 200, 57);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], QRectF(0, 55.5, 200, 1.5));
    EXPECT_EQ(first[1], QRectF(0, 0, 200, 1.5));
    EXPECT_EQ(TableRowView::separatorBands(3, 200, 57).size(), 1u) << "only the first row has both lines";
    EXPECT_EQ(TableRowView().rowIndex(), 0);
    EXPECT_EQ(TableRowView::separatorColor(), QColor(153, 152, 152));

    struct Source : TableDataSource {
        int numberOfRowsInTableView(DeviceTableView*) override { return 3; }
        QWidget* tableViewViewForTableColumn(DeviceTableView*, const QString& column, int) override
        {
            // The information column gets no widget here, so the table also has to cope with a
            // null cell.
            return column == "connectColumn" ? new ConnectCellView : nullptr;
        }
        double tableViewHeightOfRow(DeviceTableView*, int) override { return 57; }
        TableRowView* tableViewRowViewForRow(DeviceTableView*, int row) override { return new TableRowView(row); }
    } source;
    DeviceTableView table;
    table.setColumns({{"deviceInformationColumn", 100}, {"connectColumn", 100}});
    table.setDataSource(&source);
    table.reloadData();
    ASSERT_EQ(table.numberOfRows(), 3);
    auto* cell = qobject_cast<ConnectCellView*>(table.cellView(2, "connectColumn"));
    ASSERT_TRUE(cell);
    // The button is nested inside the cell, so the lookup has to find the row that contains it.
    // The table itself lies in no row and gives -1.
    EXPECT_EQ(table.rowForView(cell->connectButton()), 2);
    EXPECT_EQ(table.rowView(1)->rowIndex(), 1);
    EXPECT_EQ(table.rowForView(&table), -1);
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 3) << "a reload replaces the rows";
}

TEST(DeviceCells, AClickedRowIsSelectedAndItsTextsTurnWhileTheWindowIsActive)
{
    struct Source : TableDataSource {
        // Lowered to 2 near the end of the test, so that the selected row disappears on a reload.
        int rows = 3;
        int numberOfRowsInTableView(DeviceTableView*) override { return rows; }
        QWidget* tableViewViewForTableColumn(DeviceTableView*, const QString& column, int row) override
        {
            if (column == "connectColumn")
                return new ConnectCellView;
            auto* cell = new DeviceInformationCellView;
            cell->deviceName()->setText(QStringLiteral("Room %1").arg(row));
            cell->deviceIp()->setText(QStringLiteral("127.0.0.%1").arg(row + 10));
            return cell;
        }
        double tableViewHeightOfRow(DeviceTableView*, int) override { return 57; }
        TableRowView* tableViewRowViewForRow(DeviceTableView*, int row) override { return new TableRowView(row); }
    } source;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Becomes a child of the window through the layout and is deleted with it.
    auto* table = new DeviceTableView;
    layout->addWidget(table);
    table->setColumns({{"deviceInformationColumn", 100}, {"connectColumn", 120}});
    table->setDataSource(&source);
    table->reloadData();
    window.resize(500, 300);
    window.show();
    window.activateWindow();
    // Activation is granted by the window system some time after the request. The text colours
    // depend on it, so checking them at once could see the inactive state.
    ASSERT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }));

    // Looks the cell up on each call, because a reload replaces the row widgets and a kept pointer
    // would refer to an old one.
    auto cellOf = [&](int row) { return qobject_cast<DeviceInformationCellView*>(table->cellView(row, "deviceInformationColumn")); };
    auto white = [&](int row) {
        return cellOf(row)->deviceName()->shownColor() == QColor(Qt::white) && cellOf(row)->deviceIp()->shownColor() == QColor(Qt::white);
    };
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_FALSE(white(0));

    // Sent to the name label and not to the row, to show that a click on a cell's text selects the
    // row around it.
    QTest::mouseClick(cellOf(1)->deviceName(), Qt::LeftButton);
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_TRUE(white(1));
    EXPECT_FALSE(white(0));
    EXPECT_TRUE(table->rowView(1)->isSelected());
    // Reads a pixel of the painted row, which would catch a row that has its selected flag set but
    // does not draw the selection.
    EXPECT_EQ(table->rowView(1)->grab().toImage().pixelColor(5, 20), table->rowView(1)->selectionColor()) << "the row shows it";

    auto* connect = qobject_cast<ConnectCellView*>(table->cellView(2, "connectColumn"));
    // The button sits in row 2 while row 1 is selected, so a click passed on to the row would show
    // up as a changed selection.
    QTest::mouseClick(connect->connectButton(), Qt::LeftButton);
    EXPECT_EQ(table->selectedRow(), 1) << "the Connect button is no row click";
    QTest::mouseClick(table->rowView(2), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(table->selectedRow(), 2);

    table->reloadData();
    EXPECT_EQ(table->selectedRow(), 2) << "a reload keeps the selection";
    EXPECT_TRUE(white(2)) << "and the new row's texts show it";

    // Another window active: the selection stays, its texts take their own colours.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return other.isActiveWindow(); }));
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_FALSE(white(2));
    // The address label falls back to its own grey although its row is still selected.
    EXPECT_EQ(cellOf(2)->deviceIp()->shownColor(), QColor(125, 125, 125));
    EXPECT_NE(table->rowView(2)->selectionColor(), table->palette().color(QPalette::Active, QPalette::Highlight));
    window.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return window.isActiveWindow(); }));
    // The colours come back on activation alone, with no click or reload in between.
    EXPECT_TRUE(white(2));

    // Rows 0 and 1 remain, so the selected index 2 is out of range; the selection is dropped and
    // does not move to a neighbouring row.
    source.rows = 2;
    table->reloadData();
    EXPECT_EQ(table->selectedRow(), -1) << "the selected row is gone";
}

TEST(HistoryView, FiveNewestPastReceiversNewestLastOrTheEmptyLabel)
{
    QuorixGlobal::createHistoryQueue();
    HistoryStore store;
    store.history_deleteAll();
    {
        // Lives in a scope of its own, so the view of the empty store is gone before entries are
        // added and a second one is built from them.
        HistoryDeviceViewController view;
        EXPECT_EQ(view.historyDevice_historyDeviceTableView()->numberOfRows(), 0);
        // isHidden is asked because the view is never shown: isVisible would be false for its
        // children whatever their own state.
        EXPECT_FALSE(view.historyDevice_historyDeviceEmptyLabel()->isHidden());
        EXPECT_TRUE(view.historyDevice_historyDeviceTableView()->isHidden());
    }
    for (int i = 1; i <= 7; ++i)
        store.history_insertOrUpdate({QString("10.0.0.%1").arg(i), QString("Room %1").arg(i), 1000.0 * i});
    HistoryDeviceViewController view;
    ASSERT_EQ(view.historyDevice_historyDeviceTableView()->numberOfRows(), 5);
    EXPECT_TRUE(view.historyDevice_historyDeviceEmptyLabel()->isHidden());
    const auto& rows = view.showHistoryDeviceArray();
    EXPECT_EQ(rows.front().deviceIp, "10.0.0.3");
    EXPECT_EQ(rows.back().deviceIp, "10.0.0.7") << "the newest in the last row";
    EXPECT_TRUE(view.device_list().empty()) << "the live search is dormant";

    // The way back posts the notification the device list listens for.
    int back = 0;
    // The address of back serves as the observer's key. The same pointer removes it below, before
    // the captured variable goes out of scope.
    NotificationCenter::defaultCenter().addObserver("backToShowDeviceView", &back, [&](const Notification&) { ++back; });
    view.historyDevice_historyListAboveButtonClickAction();
    NotificationCenter::defaultCenter().removeObserver(&back);
    EXPECT_EQ(back, 1);
    store.history_deleteAll();
}

TEST(HistoryView, TheBoxesFollowTheNumberOfPastReceiversAndTheButtonsSwapTheirPictures)
{
    // y0 (from the bottom of the 630-high view) is 318, 568, 505.5, 445, 384.5 for 0 to 4 entries.
    const struct {
        int entries;
        double pastHeight;
    } cases[] = {{0, 312}, {1, 62}, {2, 124.5}, {3, 185}, {4, 245.5}, {7, 306.5}};
    for (const auto& c : cases) {
        const auto l = HistoryDeviceViewController::layoutFor(c.entries);
        EXPECT_EQ(l.pastBox, QRectF(0, 0, 860, c.pastHeight)) << c.entries;
        // One entry gives y0 = 630 - 62 = 568. The live box then starts at 631 - 568 = 63, one
        // unit below the past box, and is 567 high, so it ends at 630. The refresh button starts
        // at 630 - 510 - 28 = 92, and the scroll view at 746 - 568 = 178 with a height of 370.
        const double y0 = 630 - c.pastHeight;
        EXPECT_EQ(l.liveBox, QRectF(0, 631 - y0, 860, y0 - 1)) << c.entries;
        EXPECT_EQ(l.refreshButton, QRectF(800, 630 - (y0 - 58) - 28, 36, 28)) << c.entries;
        EXPECT_EQ(l.liveScrollView, QRectF(156, 746 - y0, 550, y0 - 198)) << c.entries;
        // The button ends at 688 - y0 and the scroll view starts at 746 - y0, so the gap is 58 for
        // any number of entries.
        EXPECT_GE(l.liveScrollView.top(), l.refreshButton.bottom()) << c.entries;
    }

    QuorixGlobal::createHistoryQueue();
    HistoryStore store;
    store.history_deleteAll();
    store.history_insertOrUpdate({QStringLiteral("10.0.0.1"), QStringLiteral("Room 1"), 1000.0});
    HistoryDeviceViewController view;
    EXPECT_EQ(view.historyDevice_historyDeviceBox()->geometry(), QRect(0, 0, 860, 62)) << "one past receiver";
    QPushButton* below = view.historyDevice_historyListBelowButton();
    // The image property holds the name of the picture being shown, so the swaps can be checked
    // without comparing pixels.
    EXPECT_EQ(below->property("image").toString(), "ic_historyDevice_up_normal");
    QPushButton* refresh = view.historyDevice_listRefreshButton();
    EXPECT_EQ(refresh->property("alternateImage").toString(), "ic_list_refresh_pressed");
    view.historyDevice_listRefreshButtonClickAction();
    EXPECT_EQ(refresh->property("image").toString(), "ic_list_refresh_normal");
    // The action of the upper button changes the picture of the lower one, so it is the lower
    // button that is checked.
    view.historyDevice_historyListAboveButtonClickAction();
    EXPECT_EQ(below->property("image").toString(), "ic_historyDevice_up_pressed");
    store.history_deleteAll();
}

TEST(HistoryView, LiveReportsReplaceChangedReceiversAndTicksPrune)
{
    using namespace std::chrono_literals;
    // Declared before the view, so that the view's timers start on the fake clock and the clock is
    // destroyed after them.
    test::FakeTiming timing;
    HistoryDeviceViewController view;
    Device a;
    a.setMHostIp("10.0.1.1");
    a.setMDevicename("A");
    // Copied from a, so both devices are named "A" and differ only in address; it is the address
    // that tells receivers apart.
    Device b = a;
    b.setMHostIp("10.0.1.2");
    view.addDevices(a);
    view.addDevices(b);
    Device renamed = a;
    renamed.setMDevicename("A2");
    view.addDevices(renamed);
    ASSERT_EQ(view.device_list().size(), 2u);
    EXPECT_EQ(view.device_list().back().mDevicename(), "A2") << "a changed receiver moves to the end";
    timing.advance(std::chrono::milliseconds(HistoryDeviceViewController::kPruneIntervalMs)); // reports since the start: A, B, A2
    EXPECT_EQ(view.device_list().size(), 2u);
    // Nothing about B has changed, but the report still counts as a sign of life for the coming
    // tick. A2 stays silent and is dropped there.
    view.addDevices(b);
    timing.advance(std::chrono::milliseconds(HistoryDeviceViewController::kPruneIntervalMs) - 1ms);
    EXPECT_EQ(view.device_list().size(), 2u) << "nothing pruned before the tick";
    timing.advance(1ms); // only B reported since the last tick
    ASSERT_EQ(view.device_list().size(), 1u);
    EXPECT_EQ(view.device_list().front().mHostIp(), "10.0.1.2");
    timing.advance(std::chrono::milliseconds(HistoryDeviceViewController::kPruneIntervalMs)); // none since
    EXPECT_TRUE(view.device_list().empty());
    NotificationCenter::defaultCenter().post(notification::historyDeviceStopSearch);
    view.addDevices(a);
    // Two intervals are needed for the proof: a running tick would keep A at the first, since it
    // has just been reported, and remove it at the second.
    timing.advance(2 * std::chrono::milliseconds(HistoryDeviceViewController::kPruneIntervalMs));
    EXPECT_EQ(view.device_list().size(), 1u) << "the search's end stops the tick";
}

TEST(AddressSuggestions, TitlesAndPrefixRefresh)
{
    EXPECT_EQ(AddressSuggestions::titleForItem({"10.0.0.5", ""}), "10.0.0.5");
    EXPECT_EQ(AddressSuggestions::titleForItem({"10.0.0.5", " "}), "10.0.0.5");
    // A name that is empty or a single space gives the bare address; other text follows in
    // brackets after two spaces, and "unKnow" gets no special treatment.
    EXPECT_EQ(AddressSuggestions::titleForItem({"10.0.0.5", "unKnow"}), "10.0.0.5  (unKnow)");

    QuorixGlobal::createHistoryQueue();
    HistoryStore store;
    store.history_deleteAll_connectByIp();
    // The third field decides the order, highest first, so the entry with 3 comes to the front.
    store.history_insertOrUpdate_connectByIp({"192.168.1.20", "A", 3});
    store.history_insertOrUpdate_connectByIp({"10.1.1.1", "B", 2});
    store.history_insertOrUpdate_connectByIp({"192.168.7.7", "C", 1});

    QWidget page;
    auto* field = new TextFieldExpand(&page);
    auto* line = new QFrame(&page);
    auto* button = new ButtonExpand(&page);
    auto* tip = new QLabel(&page);
    // Declared after the page that owns the four widgets, so it is destroyed before they are.
    AddressEntry entry(field, line, button, tip, "searchDeviceIpOrPinEdit");
    page.show();
    // The field takes focus and is then pressed, as with a real click; after the press the stored
    // addresses are loaded and the suggestions are open.
    entry.search_becomeFirstResponderOperator();
    entry.search_TextFieldMouseDownOperator(QMouseEvent(QEvent::MouseButtonPress, QPointF(), QPointF(), Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    ASSERT_EQ(entry.fiveConnectedIP().size(), 3u);
    EXPECT_EQ(entry.fiveConnectedIP().front().deviceIP, "192.168.1.20") << "newest first";
    EXPECT_TRUE(entry.autoComplete()->isVisible());

    entry.refreshSuggestedItemsForString("192.168.1");
    ASSERT_EQ(entry.autoComplete()->suggestedItems().size(), 1u);
    entry.refreshSuggestedItemsForString("");
    EXPECT_EQ(entry.autoComplete()->suggestedItems().size(), 3u) << "an empty refresh shows every stored address";
    store.history_deleteAll_connectByIp();
}

TEST(GearMenu, ChecksAndAspectRatioToggle)
{
    QWidget page;
    DeviceGearMenu gear(&page);
    // Both settings are stored before the menu is built, because its check marks are expected to
    // show the stored values.
    settings::setKeepAspectValue(0);
    UserDefaults::standard().setValue("QuorixMacClientAutoAccept", "false");
    QMenu* menu = gear.buildMenu();
    EXPECT_EQ(menu->objectName(), "setButtonMenu");
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_TRUE(actions[3]->isChecked()) << "keep aspect ratio is checked for the stored value 0";
    // Action 2 carries a submenu. With auto accept stored as "false" its first entry is unchecked
    // and its second checked.
    const auto requests = actions[2]->menu()->actions();
    EXPECT_FALSE(requests[0]->isChecked());
    EXPECT_TRUE(requests[1]->isChecked());
    // The test deletes the menu itself. The action pointers taken from it must not be used after
    // this.
    delete menu;
    gear.maintainAspectRatioAction();
    // The stored value runs opposite to the check mark: 0 means checked, so switching the option
    // off stores 1.
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
    // Single-digit parts are padded to two digits: 2 January, 3:04:05 becomes 01-02-03-04-05.
    EXPECT_EQ(DeviceGearMenu::logArchiveName(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
              "QuorixMacClientLog-2026-01-02-03-04-05.zip");

    TenClickCounter clicks;
    // Nine clicks at 1000 to 1800 give false and the tenth, at 2000, gives true. The times are
    // passed in, so the test need not wait between clicks.
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(clicks.click(1000 + i * 100));
    EXPECT_TRUE(clicks.click(2000));
}
