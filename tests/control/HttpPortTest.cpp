// The receiver's HTTP interface against a simulated receiver's ports 8000 and 18283: the log
// download with its retry window, the screen image, and the JSON requests.
#include "ChannelFixture.h"

#include "control/HttpPort.h"

using namespace quorix;
using namespace quorix::test;

namespace {

// A clock that runs `factor` times faster than the real one, so that the 10 s retry window passes
// in half a second; the attempts themselves still take real time.
class FastClock {
public:
    explicit FastClock(double factor)
    {
        const double start = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        control::setClockForTesting([start, factor] {
            return start + (double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - start) * factor;
        });
    }
    ~FastClock() { control::setClockForTesting(nullptr); }
};

struct DataResult {
    bool done = false;
    std::optional<QXError> error;
    QByteArray data;
};

} // namespace

class HttpPortTest : public ChannelTest {};

TEST_F(HttpPortTest, LogDownload)
{
    makeCurrent(false);
    DataResult result;
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    ASSERT_TRUE(waitUntil([&] { return result.done; }));
    EXPECT_FALSE(result.error);
    EXPECT_GT(result.data.size(), 512);
    EXPECT_TRUE(result.data.startsWith("PK"));
    EXPECT_EQ(receiver.service().requests(), std::vector<QByteArray>{"GET /remote/logcat?operation=11"});
}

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
    FastClock fast(20.0); // the 10 s window passes in 0.5 s
    receiver.service().setAnswer("/remote/logcat?operation=11", {200, "application/zip", {}, false});
    DataResult result;
    QElapsedTimer clock;
    clock.start();
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    ASSERT_TRUE(waitUntil([&] { return result.done; }, 5000));
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.data.isEmpty());
    const size_t tries = receiver.service().requests().size();
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, size_t(clock.elapsed() / RKHttpManage::kRetryGapMs + 1));

    // Nothing listening on port 8000 at all.
    receiver.service().close();
    result = {};
    HttpPort::getServerLog([&](const std::optional<QXError>& e, const QByteArray& d) { result = {true, e, d}; });
    ASSERT_TRUE(waitUntil([&] { return result.done; }, 5000));
    EXPECT_TRUE(result.data.isEmpty());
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
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(image.size(), QSize(1, 1));

    // A body that is not a picture: no picture, and no retry.
    receiver.service().setAnswer("/remote/screencapture", {200, "image/png", "definitely not a picture", false});
    done = false;
    HttpPort::getScreenImg([&](const std::optional<QXError>&, const QImage& i) {
        done = true;
        image = i;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(image.isNull());
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(receiver.service().requests().size(), 2u);
}

TEST_F(HttpPortTest, JsonRequestsTakeAnyJsonValue)
{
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
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(value, c.expected);
    }

    // Not JSON: no value. Nothing listening: the error is handed on.
    receiver.setup().setAnswer("/get_wifi_list", {200, "text/plain", "<html>", false});
    bool done = false;
    QVariant value = 1;
    HttpPort::getWifiList(kReceiverIp, [&](const std::optional<QXError>& e, const QVariant& v) {
        done = true;
        EXPECT_FALSE(e);
        value = v;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(value.isValid());
    receiver.setup().close();
    done = false;
    std::optional<QXError> error;
    HttpPort::getWifiList(kReceiverIp, [&](const std::optional<QXError>& e, const QVariant&) {
        done = true;
        error = e;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(error);
}
