// The entry fields, the password window, the connection tips and the client-name window.
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "model/QuorixGlobal.h"
#include "ui/discovery/ConnectTipWindows.h"
#include "ui/discovery/EnterPinWindowController.h"
#include "ui/discovery/InputFormatter.h"
#include "ui/discovery/ModifyDeviceNameWindowController.h"
#include "ui/discovery/TextFieldExpand.h"
#include "ui/kit/DWCustomBtn.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/ViewIdentifier.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Records the messages a field sends, by name.
struct RecordingOperator : TextFieldExpandOperator {
    // One entry per message in the order of arrival, so comparing the whole list also checks the
    // order and that nothing extra was sent. The Return messages of the show and search fields
    // carry the key code; the password field's entry leaves it out.
    QStringList calls;
    void show_becomeFirstResponderOperator() override { calls << "show_become"; }
    void show_TextFieldMouseDownOperator(const QMouseEvent&) override { calls << "show_mouseDown"; }
    void show_EnterKeyIsUpOperator(qint16 code) override { calls << QString("show_enter %1").arg(code); }
    void show_resignFirstResponderOperator() override { calls << "show_resign"; }
    void search_EnterKeyIsUpOperator(qint16 code) override { calls << QString("search_enter %1").arg(code); }
    void enterPin_EnterKeyIsUpOperator(qint16) override { calls << "enterPin_enter"; }
};

// The identifier chooses which operator message the field sends, and the formatter decides which
// characters and how many it takes. The limit of 15 is exactly the length of the longest dotted
// IPv4 address, four groups of three digits and three dots. The parent owns the returned field.
TextFieldExpand* addressField(QWidget* parent, const QString& identifier)
{
    auto* field = new TextFieldExpand(parent);
    setViewIdentifier(field, identifier);
    auto formatter = std::make_shared<PinOrIpFormatter>();
    formatter->setInputMaxLength(15);
    field->setFormatter(formatter);
    return field;
}

// Returns the names posted while the action runs, in posting order. A notification posted after
// the action has returned is missed, because the observers are gone by then.
QStringList notificationsDuring(const QStringList& names, const std::function<void()>& action)
{
    QStringList seen;
    // Only the address of this variable matters: it is the key under which all the names are
    // registered, so a single removal drops them all.
    int owner = 0;
    for (const QString& name : names)
        NotificationCenter::defaultCenter().addObserver(name, &owner, [&seen](const Notification& n) { seen << n.name; });
    action();
    // The observers hold a reference to the local list and are registered under a local address,
    // so they must be removed before this function returns.
    NotificationCenter::defaultCenter().removeObserver(&owner);
    return seen;
}

} // namespace

TEST(InputFormatter, EditCheckTable)
{
    PinOrIpFormatter address;
    address.setInputMaxLength(15);
    PinFormatter pin;
    pin.setInputMaxLength(8);
    struct Case {
        const InputFormatter* formatter;
        QString proposed;
        int start, caret;
        bool accepted;
    } cases[] = {
        {&address, "", 0, 0, true},                              // emptied
        {&address, "192.168.1.10", 11, 12, true},               // a digit typed
        {&address, "192.168.1.100ab", 14, 15, true},            // 15 characters
        {&address, "192.168.1.100abc", 15, 16, false},          // a sixteenth
        {&address, "0123456789ABCDEF", 0, 16, false},           // 16 pasted at once
        {&address, "192,", 3, 4, false},                        // outside the set
        {&address, QString::fromUtf8("ab\u4e2d"), 2, 3, false}, // above U+0100
        {&address, QString::fromUtf8("a\u00e9"), 1, 2, false},  // a Latin-1 letter is no ASCII letter
        {&pin, "ab.", 2, 3, false},                             // the dot is not allowed in a password
        {&pin, "ab1", 2, 3, true},
        {&pin, "abcdefghi", 8, 9, false},
        {&pin, QString::fromUtf8("\u4e2dab"), 2, 2, true},     // a deletion inserts nothing to test
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.formatter->isPartialStringValid(c.proposed, c.start, c.caret), c.accepted) << c.proposed.toStdString();
    QString error;
    // Only the comma at index 1 is new in this edit; refusing it also fills in the error text.
    EXPECT_FALSE(address.isPartialStringValid("a,", 1, 2, &error));
    EXPECT_EQ(error, QString::fromUtf8("不是数字和字母"));
    // Upper-casing is part of turning the text into a value, not of the edit check, which accepts
    // lower-case letters as they are.
    EXPECT_EQ(pin.getObjectValue("ab12"), "AB12");
    // A new formatter reports a limit of 0, so the 15 and 8 used above come from the explicit
    // calls to setInputMaxLength.
    EXPECT_EQ(PinOrIpFormatter().getInputMaxLength(), 0);
}

TEST(TextFieldExpand, TypingIsLimitedAndShownUpperCase)
{
    QWidget page;
    TextFieldExpand* field = addressField(&page, "showDeviceIpOrPinEdit");
    page.show();
    field->setFocus();
    // Lower-case keys go in, and both the visible text and the value come out in upper case.
    QTest::keyClicks(field, "abc.12");
    EXPECT_EQ(field->text(), "ABC.12");
    EXPECT_EQ(field->value(), "ABC.12");
    QTest::keyClicks(field, ",");
    field->insert(QString::fromUtf8("\u4e2d")); // as typed through an input method or pasted
    EXPECT_EQ(field->text(), "ABC.12") << "characters outside the set are refused";
    // Six characters are there already and ten more would make 16, one over the limit. The edit is
    // refused as a whole instead of being cut to the nine that would still fit.
    field->insert("0123456789");
    EXPECT_EQ(field->text(), "ABC.12") << "a paste past 15 characters is refused whole";
    // Typed key by key, each character is an edit of its own: the first nine fill the field from 6
    // to 15, and the last four are refused one after the other.
    QTest::keyClicks(field, "3456789012345");
    EXPECT_EQ(field->text().size(), 15) << "a sixteenth character is refused";
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text().size(), 14) << "deleting is always accepted";
}

TEST(TextFieldExpand, ReportsByIdentifier)
{
    QWidget page;
    RecordingOperator delegate;
    TextFieldExpand* show = addressField(&page, "showDeviceIpOrPinEdit");
    // Both fields share one delegate, so a message sent by the field with the unknown identifier
    // would show up in the same list.
    TextFieldExpand* unknown = addressField(&page, "someOtherEdit");
    show->setTextFieldExpandDelegate(&delegate);
    unknown->setTextFieldExpandDelegate(&delegate);
    page.show();
    test::LogCapture log;

    show->setFocus();
    QApplication::processEvents();
    // The click is a press and a release, yet it gives one report, and the delegate receives 36 as
    // the code for Return.
    QTest::keyClick(show, Qt::Key_Return);
    QTest::keyClick(show, Qt::Key_A); // other keys report nothing
    EXPECT_EQ(delegate.calls, QStringList({"show_become", "show_enter 36"}));
    EXPECT_TRUE(log->contains("-- showDeviceIpOrPinEdit enterKeyUp"));

    // A click reports focus at once and the click a moment later.
    delegate.calls.clear();
    // Moving the focus away first makes the later click give it back to the field. That is why the
    // list starts with the resign message; the other field gains the focus without adding an
    // entry.
    unknown->setFocus();
    QApplication::processEvents();
    QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(delegate.calls, QStringList({"show_resign", "show_become"}));
    // After the events have been processed only the two focus messages are there. The click's own
    // message comes with a delay, so the test has to wait for the third entry.
    EXPECT_TRUE(test::waitUntil([&] { return delegate.calls.size() == 3; }, 1000));
    EXPECT_EQ(delegate.calls.last(), "show_mouseDown");

    // A field whose identifier is none of the four logs the error and sends nothing.
    delegate.calls.clear();
    // The click left the focus with the known field, whose resign message is therefore the only
    // entry expected. Neither the focus nor the Return of the other field may add one.
    unknown->setFocus();
    QApplication::processEvents();
    QTest::keyClick(unknown, Qt::Key_Return);
    EXPECT_TRUE(log->contains("-- NSTextField enterKeyUp with identifer error --"));
    EXPECT_EQ(delegate.calls, QStringList({"show_resign"}));
}

TEST(EnterPinWindow, ConfirmCallsTheBlockWithTheUpperCasedPassword)
{
    QWidget caller;
    caller.setGeometry(0, 0, 800, 600);
    EnterPinWindowController* window = EnterPinWindowController::sharedInteractionTipWindow();
    window->showRelativeToWindow(&caller);
    // The window is a shared instance that keeps its state from one test to the next, so the kept
    // text is emptied to make the case of nothing typed certain.
    window->setTmpEditVal(QString());
    QStringList received;
    window->setPincodeCB([&](const QString& pw) { received << pw; });

    // Nothing typed: the hint shows, the window stays, nothing is sent; the next edit hides it.
    window->enterPin_confirmButtonClickAction();
    EXPECT_TRUE(window->enterPin_inputEmptyTip()->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(received.isEmpty());

    window->enterPin_pinTextField()->setFocus();
    // The edit itself hides the hint. Of the five keys the dot is refused and the letters are
    // raised, which leaves "AB12".
    QTest::keyClicks(window->enterPin_pinTextField(), "ab.12");
    EXPECT_FALSE(window->enterPin_inputEmptyTip()->isVisible());
    EXPECT_EQ(window->enterPin_pinTextField()->text(), "AB12") << "the dot is refused";
    // Return in the field does the work of Confirm: the block gets the password once, the window
    // hides, and both the field and the kept text are emptied, so the next showing of the shared
    // window starts blank.
    QTest::keyClick(window->enterPin_pinTextField(), Qt::Key_Return);
    EXPECT_EQ(received, QStringList({"AB12"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->enterPin_pinTextField()->text().isEmpty());
    EXPECT_TRUE(window->tmpEditVal().isEmpty());
}

TEST(EnterPinWindow, CancelPostsBothCloseNotificationsAndNeverCallsTheBlock)
{
    QWidget caller;
    EnterPinWindowController* window = EnterPinWindowController::sharedInteractionTipWindow();
    window->showRelativeToWindow(&caller);
    bool called = false;
    window->setPincodeCB([&](const QString&) { called = true; });
    // Typing first gives Cancel something to discard; otherwise the check for empty kept text at
    // the end would prove nothing.
    QTest::keyClicks(window->enterPin_pinTextField(), "1234");
    // Both names are posted from within the cancel action itself, and the comparison also fixes
    // their order, the show page's before the search page's.
    const QStringList seen = notificationsDuring({"showDev_enterPinWindowIsClose", "searchDev_enterPinWindowIsClose"},
                                                 [&] { window->enterPin_cancelButtonClickAction(); });
    EXPECT_EQ(seen, QStringList({"showDev_enterPinWindowIsClose", "searchDev_enterPinWindowIsClose"}));
    EXPECT_FALSE(called);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->tmpEditVal().isEmpty());
}

TEST(EnterPinWindow, AnotherWindowClosingClearsTheFieldAndTheKeptText)
{
    QWidget caller;
    EnterPinWindowController* window = EnterPinWindowController::sharedInteractionTipWindow();
    window->showRelativeToWindow(&caller);
    QStringList received;
    window->setPincodeCB([&](const QString& pw) { received << pw; });
    window->enterPin_pinTextField()->setFocus();
    QTest::keyClicks(window->enterPin_pinTextField(), "secret1");

    // This is a plain widget with no link to the password window, yet its closing is enough to
    // clear the typed password.
    QWidget other;
    other.show();
    other.close();
    EXPECT_TRUE(window->enterPin_pinTextField()->text().isEmpty());
    EXPECT_TRUE(window->tmpEditVal().isEmpty()) << "the field and what Confirm would send go together";
    // With the kept text gone, Confirm takes the same path as with nothing typed: it shows the
    // hint, leaves the window open and does not call the block.
    window->enterPin_confirmButtonClickAction();
    EXPECT_TRUE(received.isEmpty()) << "Confirm after the clearing sends nothing";
    EXPECT_TRUE(window->enterPin_inputEmptyTip()->isVisible());
    // The refused Confirm left the shared window open, so it is closed here and does not stay
    // visible for the tests that follow.
    window->close();
}

TEST(ConnectTipWindow, CancelReachesTheDelegateByIdentifierAndAlwaysCloses)
{
    struct Delegate : ConnectTipOperator {
        QStringList calls;
        void showDev_cancelButtonClickOperator(bool byAddress) override { calls << QString("show %1").arg(byAddress); }
        void searchDev_cancelButtonClickOperator(bool byAddress) override { calls << QString("search %1").arg(byAddress); }
    } delegate;
    QWidget caller;
    ConnectTipWindowController* tip = ConnectTipWindowController::sharedConnectTipWindow();
    tip->setConnectTipDelegate(&delegate);
    // Each row pairs the cancel button's identifier with the one call it must cause: the prefix
    // picks the show or search method, and ByIp gives true, printed as 1, while ByPin gives 0. A
    // null expectation means that the delegate hears nothing.
    const std::pair<const char*, const char*> table[] = {
        {"showDev_ByIpConnect", "show 1"}, {"showDev_ByPinConnect", "show 0"},
        {"searchDev_ByIpConnect", "search 1"}, {"searchDev_ByPinConnect", "search 0"}, {"other", nullptr},
    };
    for (const auto& [identifier, expected] : table) {
        delegate.calls.clear();
        tip->showRelativeToWindow(&caller);
        setViewIdentifier(tip->connectTip_cancelButton(), identifier);
        const QStringList seen = notificationsDuring({"showDev_connectTipWindowIsClose", "searchDev_connectTipWindowIsClose"},
                                                     [&] { tip->connectTip_cancelButtonClickAction(); });
        // Only the delegate call depends on the identifier. The window closes and posts both
        // notifications in every row, including the one with the unknown identifier.
        EXPECT_EQ(delegate.calls, expected ? QStringList({expected}) : QStringList()) << identifier;
        EXPECT_FALSE(tip->isVisible());
        EXPECT_EQ(seen, QStringList({"showDev_connectTipWindowIsClose", "searchDev_connectTipWindowIsClose"}));
    }
    // The delegate is a local object while the tip window is shared and outlives the test, so the
    // pointer has to be cleared before the delegate goes out of scope.
    tip->setConnectTipDelegate(nullptr);

    // Closing another window does not post the tip's close notifications.
    QWidget other;
    // Unlike the password window, which reacts when another window closes, the tip posts its
    // notifications for its own closing only.
    other.show();
    EXPECT_TRUE(notificationsDuring({"showDev_connectTipWindowIsClose"}, [&] { other.close(); }).isEmpty());
}

TEST(PinOrIpFailWindow, ReEnterClosesClearsFlagsAndOffersThePasswordAgainAfterAWrongOne)
{
    QWidget caller;
    caller.setGeometry(0, 0, 800, 600);
    PinOrIpFailWindowController* fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
    EXPECT_EQ(fail->pinOripFail_reEnterButton()->textUnderLineStyle(), 1);

    // Both flags are raised first so that the checks below can see the button lower them.
    QuorixGlobal::setIsConnectByIp(true);
    QuorixGlobal::setIsConnectByPin(true);
    fail->showRelativeToWindow(&caller);
    // The button's identifier decides what follows the closing: with this one the password window
    // stays hidden, with "pinCheckFail" it is shown again.
    setViewIdentifier(fail->pinOripFail_reEnterButton(), "ipOrPinConnect");
    fail->reEnterButtonClickAction();
    EXPECT_FALSE(fail->isVisible());
    EXPECT_FALSE(EnterPinWindowController::sharedInteractionTipWindow()->isVisible());
    EXPECT_FALSE(QuorixGlobal::getIsConnectByIp());
    EXPECT_FALSE(QuorixGlobal::getIsConnectByPin());

    // After a wrong password the password window shows again with the block of the attempt; Return
    // released in the failure window acts as the button.
    QStringList received;
    // The block is set before the failure window appears and not again afterwards. The "9"
    // received at the end thus shows that reopening the password window keeps the block.
    EnterPinWindowController::sharedInteractionTipWindow()->setPincodeCB([&](const QString& pw) { received << pw; });
    fail->showRelativeToWindow(&caller);
    setViewIdentifier(fail->pinOripFail_reEnterButton(), "pinCheckFail");
    QTest::keyClick(fail, Qt::Key_Return);
    EnterPinWindowController* pin = EnterPinWindowController::sharedInteractionTipWindow();
    EXPECT_TRUE(pin->isVisible());
    EXPECT_EQ(fail->enterPinWindowController(), pin);
    QTest::keyClicks(pin->enterPin_pinTextField(), "9");
    pin->enterPin_confirmButtonClickAction();
    EXPECT_EQ(received, QStringList({"9"}));
}

TEST(PinOrIpTimeoutWindow, ItsButtonOnlyCloses)
{
    QWidget caller;
    PinOrIpTimeoutWindowController* tip = PinOrIpTimeoutWindowController::sharedInteractionTipWindow();
    tip->showRelativeToWindow(&caller);
    EXPECT_FALSE(tip->pinOrIpTimeout_multiText()->text().isEmpty());
    tip->pinOrIpTimeout_button()->click();
    EXPECT_FALSE(tip->isVisible());
}

class ClientNameWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults outlast a single test, so each one starts from the state of a new
        // installation: no stored name and the first-time mark set.
        UserDefaults::standard().remove("QuorixMacClientName");
        UserDefaults::standard().setValue("QuorixClientFirstTimeInstall", "isFirstTimeInstall");
        window = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
        caller.setGeometry(0, 0, 800, 600);
    }
    // Selecting everything first makes the typed text replace what the box holds. Sending it as
    // single keys puts each character through the field's own limit.
    void type(const QString& text)
    {
        TextFieldExpand* field = window->modifyDeviceName_editBox();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QString stored() const { return UserDefaults::standard().string("QuorixMacClientName"); }
    QWidget caller;
    ModifyDeviceNameWindowController* window = nullptr;
};

TEST_F(ClientNameWindow, FirstLaunchCancelStoresTheLoginName)
{
    window->showForFirstLaunch(&caller);
    EXPECT_TRUE(isFloatingLevel(window));
    EXPECT_EQ(viewIdentifier(window->modifyDeviceName_confirmButton()), "firstNoDeviceName");
    // Cancelling the first showing must still leave the client with a name, so the login name is
    // stored and the first-time mark is changed.
    window->modifyDeviceName_cancelButtonClickAction();
    EXPECT_EQ(stored(), ModifyDeviceNameWindowController::loginName());
    EXPECT_FALSE(stored().isEmpty());
    EXPECT_EQ(UserDefaults::standard().string("QuorixClientFirstTimeInstall"), "notFirstTimeInstall");
    EXPECT_FALSE(window->isVisible());

    // A later showing's Cancel stores nothing.
    UserDefaults::standard().setValue("QuorixMacClientName", "Kept");
    // Opened from the menu, the window loads the stored name into the box, and Cancel throws the
    // edit away.
    window->showFromMenu(&caller);
    EXPECT_EQ(window->modifyDeviceName_editBox()->text(), "Kept");
    type("Changed");
    window->modifyDeviceName_cancelButtonClickAction();
    EXPECT_EQ(stored(), "Kept");
}

TEST_F(ClientNameWindow, ConfirmTrimsLimitsAndRefusesBlankNames)
{
    window->showFromMenu(&caller);
    // Twenty letters are typed and the first thirteen stay. They also stay in lower case, unlike
    // in the password field.
    type("abcdefghijklmnopqrst");
    EXPECT_EQ(window->modifyDeviceName_editBox()->text(), "abcdefghijklm") << "13 characters at most";

    // Three blanks pass as typed text but trim down to nothing, so Return is refused as if the box
    // were empty.
    type("   ");
    test::LogCapture log;
    QTest::keyClick(window->modifyDeviceName_editBox(), Qt::Key_Return);
    EXPECT_TRUE(window->modifyDeviceName_InputEmptyTip()->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(stored().isEmpty());
    // The first-time mark has already changed although no name has been stored yet, so it does not
    // tell whether a name exists.
    EXPECT_EQ(UserDefaults::standard().string("QuorixClientFirstTimeInstall"), "notFirstTimeInstall");

    // Two blanks, ten characters and one blank make exactly the 13 allowed, so nothing is cut
    // while typing; trimming then leaves the ten of "Room 4 Mac".
    type("  Room 4 Mac ");
    EXPECT_FALSE(window->modifyDeviceName_InputEmptyTip()->isVisible());
    const QStringList seen = notificationsDuring({"sendClientInformation"}, [&] {
        window->modifyDeviceName_confirmButtonClickAction();
    });
    EXPECT_EQ(stored(), "Room 4 Mac");
    EXPECT_TRUE(seen.isEmpty()) << "not connected: nothing to send";
    EXPECT_FALSE(window->isVisible());
}
