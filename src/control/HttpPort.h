#pragma once
// The receiver's plain HTTP interface: network set-up on port 18283 (Wi-Fi access point, Wi-Fi list,
// restart) and remote service on port 8000 (a screen image and a zip of the receiver's own logs).
// HttpPort names the requests; RKHttpManage performs one request with its retries. Callbacks always
// run on the main thread. Only the log download is used by the client.
#include "model/QXError.h"

#include "base/TaskRunner.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace quorix {

using HttpJsonCallback = std::function<void(const std::optional<QXError>& error, const QVariant& json)>;
using HttpImageCallback = std::function<void(const std::optional<QXError>& error, const QImage& image)>;
using HttpDataCallback = std::function<void(const std::optional<QXError>& error, const QByteArray& data)>;

class HttpPort {
public:
    HttpPort() = delete;

    static constexpr int kSetupPort = 18283;
    static constexpr int kServicePort = 8000;

    static void setTvMorbWifi(const QString& ip, HttpJsonCallback cb);
    static void getWifiList(const QString& ip, HttpJsonCallback cb);
    // Nothing without an address.
    static void reOpen(const QString& ip, HttpJsonCallback cb);
    // Both use the current receiver; without one the callback gets (none, none) at once.
    static void getScreenImg(HttpImageCallback cb);
    static void getServerLog(HttpDataCallback cb);
    static void getServerFile(const QString&, const QString&) {}
};

// One request and its retries. Made by HttpPort for each request; keeps itself alive until it has
// called back.
class RKHttpManage : public std::enable_shared_from_this<RKHttpManage> {
public:
    // Downloads are retried after an error or an empty body until this long after the first attempt;
    // an attempt that receives nothing for this long is given up.
    static constexpr double kRetryWindow = 10.0;
    static constexpr int kRequestTimeoutMs = 10000;
    // A failing download waits this long before its next attempt.
    static constexpr int kRetryGapMs = 100;

    static std::shared_ptr<RKHttpManage> create();

    // GET with a JSON answer of any type; a body that is not JSON gives (none, none).
    void asnyGetSession(const QString& url, HttpJsonCallback cb);
    // POST of UTF-8 text, answered like asnyGetSession.
    void postSession(const QString& url, const QString& body, HttpJsonCallback cb);
    // Downloads with retries; an image that does not decode gives (none, none) without retry.
    void downloadFileWithURL(const QString& url, HttpImageCallback cb);
    void downloadLogFileWithURL(const QString& url, HttpDataCallback cb);
    void downloadShareFileWithURL(const QString& url, HttpDataCallback cb) { downloadLogFileWithURL(url, std::move(cb)); }

    Clock::TimePoint requestStartTime() const { return requestStartTime_; }
    int attempts() const { return attempts_; }

private:
    RKHttpManage() = default;
    void download(const QString& url, std::function<void(const QByteArray&)> done);

    Timing timing_ = Timing::main();
    Timer stallTimer_{timing_}; // the attempt's time-out, restarted by every byte that arrives
    Clock::TimePoint requestStartTime_{};
    bool isFirstRequest_ = true;
    int attempts_ = 0;
};

} // namespace quorix
