// The update check against a fake update server on loopback: the form it posts, and where each
// kind of answer goes (dialog notifications, the About window's answers, a forced update).
#include "TestSupport.h"
#include "FakeUpdateServer.h"
#include "LogCapture.h"

#include "base/Localization.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "platform/testing/FakeTiming.h"
#include "update/UpdateController.h"
#include "update/UpdateRequest.h"

#include <QCoreApplication>
#include <QUrl>

#include <gtest/gtest.h>

using namespace quorix;
using namespace quorix::update;
using quorix::test::FakeUpdateServer;

namespace {

// These are the only names the fixture listens for, so an empty list in posted_ means that none of
// these four was posted, not that nothing was.
const char* const kNames[] = {"popUpdateDialog", "app_popUpdateDialog", "noNeedUpdate", "update_requestFail"};

// Names pile up in posting order while lastObject keeps just the newest object, so a test that
// reads the object first makes sure, or relies on it, that a single notification came.
struct Posted {
    QStringList names;
    QVariant lastObject;
};

// Drives a real controller against the loopback server and records what comes out of it:
// notifications in posted_, forced updates in driversMade_. The member order matters on
// destruction, because controller_ goes before the server and the log capture it was working with.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One observer is registered per name under the same key, this, which lets TearDown drop
        // all four with a single call.
        for (const char* name : kNames)
            NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this, [this](const Notification& n) {
                posted_.names << n.name;
                posted_.lastObject = n.object;
            });
        // A forced answer reaches the driver maker only for a copy that may replace itself, so the
        // default for these tests is an updatable one.
        InstallLocation updatable;
        updatable.updatable = true;
        controller_.setInstallLocation(updatable);
        controller_.setServerBase(server_.base());
        // Counting takes the place of a real update. The maker returns no driver and ignores the
        // finished callback, so a forced answer ends here without any download.
        controller_.setDriverMaker([this](QXUpdateDriver::Finished) {
            ++driversMade_;
            return nullptr;
        });
    }
    // The observers capture the fixture, so they must be gone before it is destroyed; a later post
    // would otherwise write into a dead posted_.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

    // Runs one check against the answer and waits until it is handled.
    void check(int fromType, FakeUpdateServer::Answer answer)
    {
        server_.answer("/app_update.php", std::move(answer));
        // Both counts run on over the whole test. Taking them before the request lets a second
        // check() in the same test wait for its own answer instead of passing at once on the
        // earlier one.
        const int before = server_.count("/app_update.php");
        const int handledBefore = handled();
        controller_.getSoftwareUpdate(fromType);
        // A failed ASSERT leaves only this helper, so after a timeout the calling test still goes
        // on to its own expectations.
        ASSERT_TRUE(quorix::test::waitUntil([&] { return server_.count("/app_update.php") > before; }));
        // Every answer read, whatever it leads to, is logged as a success or a failure first.
        ASSERT_TRUE(quorix::test::waitUntil([&] { return handled() > handledBefore; }));
    }
    // The two log texts act as the signal that an answer was handled, which is what gives meaning
    // to a case expecting no notification. Rewording either one in the controller makes check()
    // time out.
    int handled() const { return log_->count(QStringLiteral("update post success")) + log_->count(QStringLiteral("update request fail")); }

    quorix::test::LogCapture log_;
    FakeUpdateServer server_;
    // Runs on the main timing; the timeout test builds its own controller on a fake clock so that
    // it need not wait out kCheckTimeout.
    UpdateController controller_ {Timing::main()};
    Posted posted_;
    int driversMade_ = 0;
};

// Type and status can be overridden so that a good body can travel under a wrong type or a failed
// status. The last, empty field is the extra headers.
FakeUpdateServer::Answer json(const QByteArray& body, const QByteArray& type = "application/json", int status = 200)
{
    return {status, type, body, {}};
}

} // namespace

TEST(UpdateForm, PairsStandInNameOrderWithTheirValuesEncoded)
{
    UpdateForm form;
    form.appKey = QStringLiteral("Qx7uR2mV9kLp4sWd8nTb3fHc6jYe1aZg");
    form.versionCode = QStringLiteral("1");
    form.model = QStringLiteral("MacBookPro18,3");
    form.signature = QStringLiteral("johlehftwoppxjucbjjqn");
    form.locale = QStringLiteral("en-US");
    // Given in lower case and expected in upper case, so the form itself raises the letters.
    // Platform and serial are not set here at all, yet stand in the body from the form's own
    // defaults.
    form.macAddress = QStringLiteral("a0b1c2d3e4f5");
    EXPECT_EQ(form.encodedBody(),
              QByteArray("app_key=Qx7uR2mV9kLp4sWd8nTb3fHc6jYe1aZg&locale=en-US&mac_address=A0B1C2D3E4F5&model=MacBookPro18%203"
                         "&platform=macOS&serial=7911411897110101&signature=johlehftwoppxjucbjjqn&version_code=1"));
    // A space becomes %20 and a plus %2B, so neither can be taken for the other. Slash, question
    // mark and tilde pass unchanged, while & and = are escaped and cannot end a pair early.
    EXPECT_EQ(formEncode(QStringLiteral("a:b#c[d]e@f!g$h&i'j(k)l*m+n,o;p=q r/s?t~u")),
              QByteArray("a%3Ab%23c%5Bd%5De%40f%21g%24h%26i%27j%28k%29l%2Am%2Bn%2Co%3Bp%3Dq%20r/s?t~u"));
}

TEST(UpdateForm, HeadersCarryTheLanguagesByQualityAndTheClientName)
{
    // Quality falls by 0.1 per place, from 1 to 0.5 at the sixth language; the seventh, pt, is
    // dropped.
    EXPECT_EQ(acceptLanguage({"en-US", "fr", "de", "it", "es", "nl", "pt"}),
              QByteArray("en-US;q=1, fr;q=0.9, de;q=0.8, it;q=0.7, es;q=0.6, nl;q=0.5"));
    EXPECT_EQ(userAgent("quorix", "1.0.0", "12"), QByteArray("quorix/1.0.0 (Mac OS X 12)"));
}

TEST_F(UpdateCheck, PostsTheFormToTheCheckAddress)
{
    check(0, json(R"({"needUpdate":false})"));
    const FakeUpdateServer::Request& request = server_.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
    // Locale, model and hardware address depend on the machine, so the body is compared with a
    // form built in the same process; the checks below pin the parts that are fixed.
    EXPECT_EQ(request.body, UpdateForm::current().encodedBody());
    QStringList names;
    // Splitting at & is sound because an & inside a value is sent as %26.
    for (const QByteArray& pair : request.body.split('&'))
        names << QString::fromLatin1(pair.left(pair.indexOf('=')));
    EXPECT_EQ(names, QStringList({"app_key", "locale", "mac_address", "model", "platform", "serial", "signature", "version_code"}));
    EXPECT_TRUE(request.body.contains("signature=johlehftwoppxjucbjjqn"));
    EXPECT_TRUE(request.body.contains("platform=macOS&serial=7911411897110101"));
}

TEST_F(UpdateCheck, EachAnswerGoesWhereItBelongs)
{
    // Several rows reuse this body under another type, status or length, so that only the wrapping
    // can be what fails. The oversized row adds 3 MiB of spaces, which leave the JSON valid.
    const QByteArray ask = R"({"needUpdate":true,"packageUrl":"http://127.0.0.1/Quorix-1.0.1-Linux.tar.gz","updateFlag":1,"updateInfo":null})";
    // The rows fix these rules: fromType 0 is the automatic check and 1 the manual one, and each
    // has its own dialog name. "No update" is told only to the manual check, a failed request to
    // both. Flags 2 and 3 force the update, and numbers or strings such as 1, "true" and "3" count
    // as their values. An update without a usable http address posts nothing, even for a manual
    // check.
    struct Case {
        const char* what;
        int fromType;
        FakeUpdateServer::Answer answer;
        QStringList posted;
        int drivers;
    } cases[] = {
        {"automatic, ask", 0, json(ask), {"app_popUpdateDialog"}, 0},
        {"manual, ask", 1, json(ask), {"popUpdateDialog"}, 0},
        {"served as text/html", 1, json(ask, "text/html; charset=UTF-8"), {"popUpdateDialog"}, 0},
        {"no updateFlag asks", 0, json(R"({"needUpdate":"true","packageUrl":"https://u.example/Quorix.tar.gz"})"), {"app_popUpdateDialog"}, 0},
        {"forced", 0, json(R"({"needUpdate":true,"packageUrl":"http://127.0.0.1/p.tar.gz","updateFlag":2})"), {}, 1},
        {"forced, manual", 1, json(R"({"needUpdate":1,"packageUrl":"http://127.0.0.1/p.tar.gz","updateFlag":"3"})"), {}, 1},
        {"no update, manual", 1, json(R"({"needUpdate":false})"), {"noNeedUpdate"}, 0},
        {"no update, automatic", 0, json(R"({"needUpdate":false})"), {}, 0},
        {"update without package", 1, json(R"({"needUpdate":true})"), {}, 0},
        {"package that is not http", 1, json(R"({"needUpdate":true,"packageUrl":"file:///etc/passwd"})"), {}, 0},
        {"not an object", 1, json("[true]"), {"noNeedUpdate"}, 0},
        {"plain text", 1, json(ask, "text/plain"), {"update_requestFail"}, 0},
        {"status 500", 0, json(ask, "application/json", 500), {"update_requestFail"}, 0},
        {"not JSON", 1, json("<html>", "text/html"), {"update_requestFail"}, 0},
        {"larger than 1 MiB", 1, json(ask + QByteArray(3 << 20, ' ')), {"update_requestFail"}, 0},
        {"wrong-typed values", 1, json(R"({"needUpdate":{"a":1},"packageUrl":["http://127.0.0.1/p.tar.gz"],"updateFlag":"x"})"), {"noNeedUpdate"}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture lives through all rows, so the records are cleared or a row would inherit
        // the notifications of the one before.
        posted_ = {};
        driversMade_ = 0;
        check(c.fromType, c.answer);
        // Comparing the whole list also catches an extra notification, not just a missing one.
        EXPECT_EQ(posted_.names, c.posted);
        EXPECT_EQ(driversMade_, c.drivers);
    }
}

TEST_F(UpdateCheck, TheDialogShowsTheUpdateTextOrTheDefaultOne)
{
    check(0, json(R"({"needUpdate":true,"packageUrl":"http://127.0.0.1/a%20b.tar.gz","updateInfo":null})"));
    EXPECT_EQ(posted_.lastObject.toString(), QXLocalized("DefaultUpdateLog"));
    // Valid escapes in the address stay as they are.
    EXPECT_EQ(controller_.updateURL().toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.1/a%20b.tar.gz"));
    posted_ = {};
    check(1, json(R"({"needUpdate":true,"packageUrl":"http://127.0.0.1/x y.tar.gz","updateInfo":"Faster casting"})"));
    EXPECT_EQ(posted_.lastObject.toString(), QStringLiteral("Faster casting"));
    // A raw space is escaped once, giving %20, whereas the %20 of the first answer was not turned
    // into %2520.
    EXPECT_EQ(controller_.updateURL().toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.1/x%20y.tar.gz"));
    // A negative answer leaves the package address as it was.
    check(1, json(R"({"needUpdate":false})"));
    // path() returns the decoded form, hence the plain space here.
    EXPECT_EQ(controller_.updateURL().path(), QStringLiteral("/x y.tar.gz"));
}

TEST_F(UpdateCheck, ACopyThatCannotReplaceItselfShowsHowToInstallThePackageEvenWhenForced)
{
    InstallLocation system;
    // The updatable mark is left unset, and that outweighs updateFlag 2 below: the user gets the
    // dialog instead of a driver.
    system.reason = QStringLiteral("the client is installed for all users under /usr");
    controller_.setInstallLocation(system);
    check(0, json(R"({"needUpdate":true,"packageUrl":"http://127.0.0.1/quorix_1.0.1_amd64.deb","updateFlag":2,"updateInfo":"New"})"));
    EXPECT_EQ(driversMade_, 0);
    ASSERT_EQ(posted_.names, QStringList{"app_popUpdateDialog"});
    const QString text = posted_.lastObject.toString();
    // The server's own text comes first, then a blank line, then the reason and the package
    // address.
    EXPECT_TRUE(text.startsWith(QStringLiteral("New\n\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("installed for all users under /usr")));
    EXPECT_TRUE(text.contains(QStringLiteral("http://127.0.0.1/quorix_1.0.1_amd64.deb")));
}

TEST_F(UpdateCheck, NoServerMeansNoCheckAndTheManualCheckIsAnswered)
{
    quorix::test::LogCapture log;
    controller_.setServerBase(QString());
    controller_.getSoftwareUpdate(0);
    EXPECT_TRUE(posted_.names.isEmpty());
    controller_.getSoftwareUpdate(1);
    EXPECT_TRUE(posted_.names.isEmpty()); // answered later, as every answer is
    EXPECT_TRUE(quorix::test::waitUntil([&] { return !posted_.names.isEmpty(); }, 2000));
    EXPECT_EQ(posted_.names, QStringList{"update_requestFail"});
    // This object sets the case apart from an unreachable server, where the same notification
    // carries an empty one.
    EXPECT_EQ(posted_.lastObject.toString(), "noUpdateServerSet") << "the About window says no server is set";
    EXPECT_TRUE(server_.requests().isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("no update server is set")));
}

TEST_F(UpdateCheck, AnUnreachableServerGoesToTheFailurePath)
{
    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port, and leaving the block closes it
        // again. The port then has no listener, so the connection fails without waiting for a
        // timeout.
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost, 0);
        port = gone.serverPort();
    }
    controller_.setServerBase(QStringLiteral("http://127.0.0.1:%1").arg(port));
    // Called directly because check() waits for a request to reach server_, which cannot happen
    // with this address.
    controller_.getSoftwareUpdate(1);
    EXPECT_TRUE(quorix::test::waitUntil([&] { return !posted_.names.isEmpty(); }, 5000));
    EXPECT_EQ(posted_.names, QStringList{"update_requestFail"});
    EXPECT_TRUE(posted_.lastObject.toString().isEmpty());
}

TEST_F(UpdateCheck, AFailedUpdateStartedFromTheAboutWindowReportsTheFailure)
{
    // With no maker set, the controller creates the real driver, whose refusal is what this test
    // needs.
    controller_.setDriverMaker({}); // the real driver
    check(1, json(R"({"needUpdate":true,"packageUrl":"http://127.0.0.1:9/p.tar.gz","updateFlag":1})"));
    // The check has just posted popUpdateDialog; without clearing it the wait below would end at
    // once.
    posted_ = {};
    // The test's own executable is no per-user install: the driver refuses at once.
    controller_.UpdateSoftware();
    EXPECT_TRUE(quorix::test::waitUntil([&] { return !posted_.names.isEmpty(); }, 5000));
    EXPECT_EQ(posted_.names, QStringList{"update_requestFail"});
}

TEST(UpdateCheckTimeout, AServerThatKeepsSilentEndsInTheFailurePath)
{
    quorix::test::FakeTiming timing;
    FakeUpdateServer server;
    // Status 0 makes the fake server take the request and never reply.
    server.answer("/app_update.php", {0, {}, {}, {}});
    UpdateController controller(timing.timing());
    controller.setServerBase(server.base());
    int failures = 0;
    // There is no fixture here, so the address of the counter serves as the observer key.
    NotificationCenter::defaultCenter().addObserver(notification::update_requestFail, &failures,
                                                    [&](const Notification&) { ++failures; });
    controller.getSoftwareUpdate(1);
    ASSERT_TRUE(quorix::test::waitUntil([&] { return server.count("/app_update.php") == 1; }, 5000));
    // The clock may move only once the request is out. This stops one second short of the limit,
    // and the two seconds added later end one second past it, so the limit is bracketed from both
    // sides.
    timing.advance(UpdateController::kCheckTimeout - std::chrono::seconds(1));
    QCoreApplication::processEvents(); // whatever the server's silence has delivered by now
    EXPECT_EQ(failures, 0);
    timing.advance(std::chrono::seconds(2));
    EXPECT_TRUE(quorix::test::waitUntil([&] { return failures == 1; }, 5000));
    NotificationCenter::defaultCenter().removeObserver(&failures);
}
