// The receiver's HTTP interface against a simulated receiver's ports 8000 and 18283: the log
// download with its retry window and stall time-out (on the fixture's fake clock), the screen image,
// and the JSON requests.
#include "ChannelFixture.h"

#include "control/HttpPort.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace quorix;
using namespace quorix::test;
using namespace std::chrono_literals;

namespace {

// An HTTP server on loopback that answers its requests with the given responses in turn (the last
// one again and again) and counts them.
class FixedHttpServer {
public:
    // Needs at least one response, as the index below is clamped to the last one.
    FixedHttpServer(const QString& address, std::vector<QByteArray> responses) : responses_(std::move(responses))
    {
        // No port is given, so the system picks a free one, which port() reports.
        server_.listen(QHostAddress(address));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    // With two responses, requests 0, 1 and 2 get responses 0, 1 and 1.
                    s->write(responses_[std::min(size_t(requests), responses_.size() - 1)]);
                    ++requests;
                    // Closes only after the written response has gone out.
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int requests = 0;

private:
    QTcpServer server_;
    std::vector<QByteArray> responses_;
};

// What a download callback delivered. The done flag tells "not called yet" from a call with no
// error and no data, which is a regular outcome here.
struct DataResult {
    bool done = false;
    std::optional<QXError> error;
    QByteArray data;
};

} // namespace

class HttpPortTest : public FakeClockChannelTest {};

TEST_F(HttpPortTest, LogDownload)
{
    makeCurrent(false);
    DataResult result;
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    ASSERT_TRUE(pump([&] { return result.done; }));
    EXPECT_FALSE(result.error);
    EXPECT_GT(result.data.size(), 512);
    // ZIP archives begin with these two letters.
    EXPECT_TRUE(result.data.startsWith("PK"));
    // Comparing the whole list also shows that a successful download is not requested a second
    // time.
    EXPECT_EQ(receiver.service().requests(), std::vector<QByteArray>{"GET /remote/logcat?operation=11"});
}

// No receiver is made current here. The callbacks must run before the calls return, which is why
// the flag is checked without pumping.
TEST_F(HttpPortTest, WithoutCurrentReceiverTheAnswerIsImmediateAndEmpty)
{
    bool called = false;
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) {
        called = true;
        EXPECT_FALSE(e);
        EXPECT_TRUE(d.isEmpty());
    });
    EXPECT_TRUE(called);
    called = false;
    HttpPort::getScreenImg([&](const std::optional<QXError>&, const QImage& image) {
        called = true;
        EXPECT_TRUE(image.isNull());
    });
    EXPECT_TRUE(called);
}

TEST_F(HttpPortTest, EmptyAndRefusedDownloadsAreRetriedWithPausesUntilTheWindowCloses)
{
    makeCurrent(false);
    receiver.service().setAnswer("/remote/logcat?operation=11", {200, "application/zip", {}, false});
    ChannelLog log;
    DataResult result;
    const auto requests = [&] { return receiver.service().requests().size(); };
    // Counts answers the client has dealt with, not requests the receiver has seen. The clock may
    // move only once the client has started its pause, or the retry times would shift.
    const auto answered = [&] { return size_t(log.count("download gave no bytes")); };
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    ASSERT_TRUE(pump([&] { return answered() == 1; }));

    // An empty answer is tried again 100 ms later, and then after each pause while the 10 s last.
    timing.advance(99ms);
    settle();
    EXPECT_EQ(requests(), 1u);
    timing.advance(1ms);
    ASSERT_TRUE(pump([&] { return answered() == 2; }));
    // Each pass moves the clock 1 s, but the answer arrives only after the jump. From 0.1 s the
    // clock goes to 1.1 s: the retry fires at 0.2 s, its answer is seen at 1.1 s, and the next
    // retry is due at 1.2 s. The 30 s bound ends the loop if the window never closes.
    while (!result.done && secondsSinceStart() < 30) {
        const size_t before = requests();
        timing.advance(1s);
        ASSERT_TRUE(pump([&] { return result.done || answered() == before + 1; }));
    }
    ASSERT_TRUE(result.done);
    // Running out of time is not reported as an error; the caller just gets no data.
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.data.isEmpty());
    EXPECT_EQ(requests(), 12u); // at 0, 0.1, 0.2, 1.2, ... 9.2 s; at 10.2 s the window has closed

    // Nothing listening on port 8000 at all: refused attempts are retried the same way.
    receiver.service().close();
    const auto refused = [&] { return log.count("download error"); };
    result = {};
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    ASSERT_TRUE(pump([&] { return refused() == 1; }));
    for (int tries = 1; !result.done && tries < 30; ++tries) {
        timing.advance(1s);
        ASSERT_TRUE(pump([&] { return result.done || refused() == tries + 1; }));
    }
    ASSERT_TRUE(result.done);
    EXPECT_TRUE(result.data.isEmpty());
    // The first pass starts from 0 s this time, so the attempts fall at 0, 0.1, 1.1, ... 9.1 s,
    // which makes 11. The next would be due at 10.1 s, after the window.
    EXPECT_EQ(refused(), 11);
}

TEST_F(HttpPortTest, ADownloadThatReceivesNothingForTenSecondsIsGivenUp)
{
    makeCurrent(false);
    receiver.service().setAnswer("/remote/logcat?operation=11", {200, "application/zip", {}, true});
    ChannelLog log;
    DataResult result;
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    // The request must have reached the receiver before the clock moves, so that the stall time is
    // measured on an open download.
    ASSERT_TRUE(pump([&] { return receiver.service().requests().size() == 1; }));
    timing.advance(9999ms);
    // Gives a time-out that fired too early the chance to show up in the log before the count is
    // checked.
    settle();
    EXPECT_EQ(log.count("download error"), 0);
    timing.advance(1ms);
    ASSERT_TRUE(pump([&] { return log.count("download error") == 1; }));
    // The retry window has closed by the time the pause is over.
    timing.advance(100ms);
    ASSERT_TRUE(pump([&] { return result.done; }));
    EXPECT_TRUE(result.data.isEmpty());
    // The stalled attempt used up the full 10 s and the pause ends at 10.1 s, so no second request
    // goes out.
    EXPECT_EQ(receiver.service().requests().size(), 1u);
}

TEST_F(HttpPortTest, ScreenImage)
{
    makeCurrent(false);
    bool done = false;
    QImage image;
    HttpPort::getScreenImg([&](const std::optional<QXError>&, const QImage& i) {
        done = true;
        image = i;
    });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(image.size(), QSize(1, 1));

    // A body that is not a picture: no picture, and no retry.
    receiver.service().setAnswer("/remote/screencapture", {200, "image/png", "definitely not a picture", false});
    done = false;
    HttpPort::getScreenImg([&](const std::optional<QXError>&, const QImage& i) {
        done = true;
        image = i;
    });
    ASSERT_TRUE(pump([&] { return done; }));
    // The variable still held the 1x1 picture from before, so a null image proves that the
    // callback replaced it.
    EXPECT_TRUE(image.isNull());
    settle();
    // One request for each call; a retry of the bad picture would make a third.
    EXPECT_EQ(receiver.service().requests().size(), 2u);
}

TEST_F(HttpPortTest, JsonRequestsTakeAnyJsonValue)
{
    // The expected values cover an array, a bare true and an object, so the top level of an answer
    // need not be an object.
    const struct {
        std::function<void(HttpJsonCallback)> request;
        QVariant expected;
    } cases[] = {
        {[](HttpJsonCallback cb) { HttpPort::getWifiList(kReceiverIp, std::move(cb)); },
         QVariantList{QVariantMap{{"ssid", "Room 1"}}, QVariantMap{{"ssid", "Room 2"}}}},
        {[](HttpJsonCallback cb) { HttpPort::reOpen(kReceiverIp, std::move(cb)); }, true},
        {[](HttpJsonCallback cb) { HttpPort::setTvMorbWifi(kReceiverIp, std::move(cb)); }, QVariantMap{{"result", 1}}},
    };
    for (const auto& c : cases) {
        bool done = false;
        QVariant value;
        c.request([&](const std::optional<QXError>& e, const QVariant& v) {
            done = true;
            EXPECT_FALSE(e);
            value = v;
        });
        ASSERT_TRUE(pump([&] { return done; }));
        EXPECT_EQ(value, c.expected);
    }

    // Not JSON: no value. Nothing listening: the error is handed on.
    receiver.setup().setAnswer("/get_wifi_list", {200, "text/plain", "<html>", false});
    bool done = false;
    // Starts out valid, so that the invalid value checked below can only come from the callback.
    QVariant value = 1;
    HttpPort::getWifiList(kReceiverIp, [&](const std::optional<QXError>& e, const QVariant& v) {
        done = true;
        EXPECT_FALSE(e);
        value = v;
    });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_FALSE(value.isValid());
    receiver.setup().close();
    done = false;
    std::optional<QXError> error;
    HttpPort::getWifiList(kReceiverIp, [&](const std::optional<QXError>& e, const QVariant&) {
        done = true;
        error = e;
    });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_TRUE(error);
}

TEST_F(HttpPortTest, RedirectsAreFollowedWithinTheReceiverOnly)
{
    const QByteArray json = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"ok\":17}";
    // Created before the redirecting server, whose Location header needs this one's port. The
    // different loopback addresses make the two count as different hosts.
    FixedHttpServer elsewhere(QStringLiteral("127.0.0.3"), {json});
    const auto redirectTo = [](const QString& url) {
        return "HTTP/1.1 302 Found\r\nLocation: " + url.toUtf8() + "\r\nContent-Length: 0\r\n\r\n";
    };
    FixedHttpServer toOtherHost(QStringLiteral("127.0.0.2"), {redirectTo(QStringLiteral("http://127.0.0.3:%1/x").arg(elsewhere.port()))});
    // Its Location is a bare path, which resolves to the same address and port, so the second
    // request gets the JSON.
    FixedHttpServer toSameHost(QStringLiteral("127.0.0.2"), {redirectTo(QStringLiteral("/y")), json});

    const auto get = [&](quint16 port, QVariant* value) {
        bool done = false;
        bool failed = false;
        RKHttpManage::create()->asnyGetSession(QStringLiteral("http://127.0.0.2:%1/x").arg(port),
                                               [&](const std::optional<QXError>& e, const QVariant& v) {
                                                   done = true;
                                                   failed = bool(e);
                                                   *value = v;
                                               });
        // EXPECT, since ASSERT cannot be used in a lambda that returns a value.
        EXPECT_TRUE(pump([&] { return done; }));
        return !failed;
    };
    QVariant value;
    get(toOtherHost.port(), &value);
    // The first call's return value is ignored: what counts is that the other host saw no request
    // and that no value came back.
    EXPECT_EQ(elsewhere.requests, 0) << "a redirect to another host was followed";
    EXPECT_FALSE(value.isValid());

    // Within the receiver a redirect still works.
    EXPECT_TRUE(get(toSameHost.port(), &value));
    // One request drew the redirect and one the JSON.
    EXPECT_EQ(toSameHost.requests, 2);
    EXPECT_EQ(value, QVariant(QVariantMap{{"ok", 17}}));
}
