/*
 * Sends HTTP requests to a receiver and hands the answers to callbacks. HttpPort builds the URL
 * and gives each request its own RKHttpManage, which the reply handlers hold by shared pointer
 * until the work is done. JSON requests are tried once and report their error. Downloads are
 * repeated until bytes arrive or the retry window has passed, and a failed one ends with empty
 * data and no error.
 */
#include "control/HttpPort.h"

#include "model/DataManage.h"
#include "protocol/MasterControlJson.h"

#include "base/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace quorix {

namespace {

// Receiver answers larger than this are not taken (the log archive is a few megabytes).
constexpr qint64 kMaxBody = 256LL * 1024 * 1024;

QNetworkAccessManager& network()
{
    // The main thread's HTTP session, kept for the whole process.
    static auto* manager = [] {
        // Never deleted, so it is not torn down among the static destructors, when the application
        // object may already be gone.
        auto* m = new QNetworkAccessManager();
        // A receiver's answer may move a download within the receiver, never to another host.
        m->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        return m;
    }();
    return *manager;
}

QXError errorOf(const QNetworkReply* reply)
{
    return {reply->errorString(), int(reply->error())};
}

QString setupUrl(const QString& ip, const char* path)
{
    return QStringLiteral("http://%1:%2%3").arg(ip).arg(HttpPort::kSetupPort).arg(QLatin1String(path));
}

void handleJsonReply(QNetworkReply* reply, const HttpJsonCallback& cb)
{
    // This runs inside the reply's own finished signal, so the reply may only be deleted later,
    // from the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        if (cb)
            cb(errorOf(reply), {});
        return;
    }
    const std::optional<QVariant> value = parseJsonValue(reply->readAll());
    // An answer that is not JSON is logged but not reported as an error: cb gets no error and an
    // invalid QVariant.
    if (!value)
        QX_LOGW("http answer of {} is not JSON", reply->url().toString());
    if (cb)
        cb(std::nullopt, value.value_or(QVariant()));
}

} // namespace

// ---- HttpPort ---------------------------------------------------------------------------------------

void HttpPort::setTvMorbWifi(const QString& ip, HttpJsonCallback cb)
{
    RKHttpManage::create()->asnyGetSession(setupUrl(ip, "/open_tv_ap"), std::move(cb));
}

void HttpPort::getWifiList(const QString& ip, HttpJsonCallback cb)
{
    const QString url = setupUrl(ip, "/get_wifi_list");
    QX_LOGI("getWifiList urlStr = {}", url);
    RKHttpManage::create()->asnyGetSession(url, std::move(cb));
}

void HttpPort::reOpen(const QString& ip, HttpJsonCallback cb)
{
    // With an empty address the call ends here and cb is not run.
    if (ip.isEmpty())
        return;
    const QString url = setupUrl(ip, "/restart_tv/?test=true");
    QX_LOGI("reOpen urlStr = {}", url);
    RKHttpManage::create()->asnyGetSession(url, std::move(cb));
}

void HttpPort::getScreenImg(HttpImageCallback cb)
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!device) {
        // Without a current receiver cb runs at once, before this method returns, with no error
        // and a null image; the caller can tell the case only by the image.
        if (cb)
            cb(std::nullopt, {});
        return;
    }
    const QString url = QStringLiteral("http://%1:%2/remote/screencapture").arg(device->mHostIp()).arg(kServicePort);
    QX_LOGI("getScreenImg   urlStr = {} ", url);
    RKHttpManage::create()->downloadFileWithURL(url, std::move(cb));
}

void HttpPort::getServerLog(HttpDataCallback cb)
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!device) {
        if (cb)
            cb(std::nullopt, {});
        return;
    }
    const QString url = QStringLiteral("http://%1:%2/remote/logcat?operation=11").arg(device->mHostIp()).arg(kServicePort);
    QX_LOGI("getServerLog   urlStr = {} ", url);
    RKHttpManage::create()->downloadLogFileWithURL(url, std::move(cb));
}

// ---- RKHttpManage -----------------------------------------------------------------------------------

std::shared_ptr<RKHttpManage> RKHttpManage::create()
{
    return std::shared_ptr<RKHttpManage>(new RKHttpManage());
}

void RKHttpManage::asnyGetSession(const QString& url, HttpJsonCallback cb)
{
    QNetworkReply* reply = network().get(QNetworkRequest(QUrl(url)));
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, cb = std::move(cb)] { handleJsonReply(reply, cb); });
}

void RKHttpManage::postSession(const QString& url, const QString& body, HttpJsonCallback cb)
{
    QNetworkRequest request{QUrl(url)};
    // The body is sent as plain text, and the charset named here has to match the toUtf8 below.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    QNetworkReply* reply = network().post(request, body.toUtf8());
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, cb = std::move(cb)] { handleJsonReply(reply, cb); });
}

void RKHttpManage::downloadFileWithURL(const QString& url, HttpImageCallback cb)
{
    download(url, [cb = std::move(cb)](const QByteArray& data) {
        QImage image;
        // Bytes that do not decode end the request as well: download repeats only for an empty
        // body, so cb gets a null image.
        if (!data.isEmpty() && !image.loadFromData(data))
            QX_LOGW("getScreenImg: the answer is not an image ({} bytes)", data.size());
        if (cb)
            cb(std::nullopt, image);
    });
}

void RKHttpManage::downloadLogFileWithURL(const QString& url, HttpDataCallback cb)
{
    download(url, [cb = std::move(cb)](const QByteArray& data) {
        if (!data.isEmpty())
            QX_LOGI("log data length = {}", data.size());
        if (cb)
            cb(std::nullopt, data);
    });
}

void RKHttpManage::download(const QString& url, std::function<void(const QByteArray&)> done)
{
    const Clock::TimePoint t = timing_.clock().now();
    // The window runs from the first attempt, since retries come back to the same object. It is
    // tested only when an attempt starts, so a transfer already moving may go on past it.
    if (isFirstRequest_) {
        isFirstRequest_ = false;
        requestStartTime_ = t;
    } else if (const double waited = std::chrono::duration<double>(t - requestStartTime_).count(); waited > kRetryWindow) {
        QX_LOGW("download timed out after {:.1f} s: {}", waited, url);
        done({});
        return;
    }
    ++attempts_;
    QNetworkRequest request{QUrl(url)};
    QX_LOGI("download start: {}", url);
    QNetworkReply* reply = network().get(request);
    // HttpPort drops its pointer as soon as its call returns, so the copy held by the handlers is
    // what keeps the timer and retry state alive.
    auto self = shared_from_this();
    auto oversized = std::make_shared<bool>(false);
    // Armed again on each progress signal, so it limits the time without progress and not the
    // length of the transfer. The QPointer turns null once the reply is deleted, so a late timer
    // does nothing.
    const auto armStallTimer = [this, guarded = QPointer<QNetworkReply>(reply)] {
        stallTimer_.start(std::chrono::milliseconds(kRequestTimeoutMs), [guarded] {
            if (guarded)
                guarded->abort(); // ends the attempt as a cancelled transfer
        });
    };
    armStallTimer();
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversized, armStallTimer](qint64 received, qint64) {
        armStallTimer();
        // The limit is 256 * 1024 * 1024 = 268435456 bytes, and an answer of exactly that size
        // still passes. The flag keeps further progress signals from aborting twice.
        if (received > kMaxBody && !*oversized) {
            *oversized = true;
            // Aborting emits finished, whose handler must already see the flag; without it the
            // cut-off would look like an ordinary failure and be fetched again.
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, url, done, oversized] {
        self->stallTimer_.stop();
        reply->deleteLater();
        QX_LOGI("download finished: {}", url);
        if (*oversized) {
            QX_LOGW("download dropped: the answer is larger than {} bytes", kMaxBody);
            done({});
            return;
        }
        // Stays empty after an error, so a broken transfer, a stalled one and an empty answer all
        // take the same retry path below, and partial data is not handed on.
        QByteArray body;
        if (reply->error() != QNetworkReply::NoError)
            QX_LOGW("download error: {}", reply->errorString());
        else if ((body = reply->readAll()).isEmpty())
            QX_LOGW("download gave no bytes");
        if (body.isEmpty()) {
            self->timing_.runner().postDelayed(std::chrono::milliseconds(kRetryGapMs),
                                               [self, url, done] { self->download(url, done); });
            return;
        }
        done(body);
    });
}

} // namespace quorix
