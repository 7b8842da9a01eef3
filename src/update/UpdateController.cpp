/*
 * Asks the update server for a newer release and turns the answer into notifications or a started
 * update. getSoftwareUpdate sends the form, and its finished handler passes status, type and body
 * to handleReply, which picks the outcome. For an offered package handleReply stores the address
 * and the origin of the check, and UpdateSoftware later works from these two members. An origin of
 * 1 stands for the About window, which is also told when there is nothing to update.
 */
#include "update/UpdateController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/BuildInfo.h"
#include "update/UpdateConfig.h"
#include "update/UpdateReply.h"
#include "update/UpdateRequest.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>

#include <memory>

namespace quorix::update {
namespace {

// 1048576 bytes; a body of exactly this size is still accepted.
constexpr qint64 kMaxReplyBytes = 1 << 20;

void post(QLatin1String name, const QVariant& object = {})
{
    NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

// The server address and the install location are read once, here. A later change of the settings
// does not reach this object; setServerBase replaces the address alone.
UpdateController::UpdateController(Timing timing)
    : timing_(timing)
    , manager_(std::make_unique<QNetworkAccessManager>())
    , checkAddress_(update::checkAddress(serverUrl()))
    , install_(InstallLocation::current())
{
}

UpdateController::~UpdateController() = default;

void UpdateController::setServerBase(const QString& base)
{
    checkAddress_ = update::checkAddress(base);
}

void UpdateController::getSoftwareUpdate(int fromType)
{
    if (checkAddress_.isEmpty()) {
        QX_LOGI("update check skipped: no update server is set (QuorixUpdateServerURL)");
        // The About window's spinner waits for an answer, which arrives later as any answer does.
        if (fromType == 1)
            timing_.runner().post([] { post(notification::update_requestFail, QString(notification::update_noServerSet)); });
        return;
    }
    const QUrl address(checkAddress_, QUrl::TolerantMode);
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept-Language", acceptLanguage(QLocale::system().uiLanguages()));
    request.setRawHeader("User-Agent", userAgent(QStringLiteral("quorix"), QStringLiteral(QUORIX_SHORT_VERSION), QSysInfo::productVersion()));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = manager_->post(request, UpdateForm::current().encodedBody());
    // An answer beyond the limit is a failure, however much of it arrived: its first MiB alone may
    // well read as a whole answer.
    auto oversized = std::make_shared<bool>(false);
    // Aborting makes the reply emit finished, so the handler below still runs and finds the flag.
    // The flag is shared because both lambdas outlive this function.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, oversized](qint64 received, qint64) {
        if (received > kMaxReplyBytes) {
            *oversized = true;
            reply->abort();
        }
    });
    // The check gives up when the server keeps silent.
    auto deadline = std::make_shared<Timer>(timing_);
    // The guarded pointer turns null once the reply is deleted, so a late timeout does nothing.
    // After this function returns, the finished handler's capture is what keeps the timer alive.
    deadline->start(kCheckTimeout, [reply = QPointer<QNetworkReply>(reply)] {
        if (reply && reply->isRunning())
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, fromType, deadline, oversized] {
        deadline->stop();
        // The reply is still emitting its signal here, so it must not be deleted directly.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // Asking for one byte beyond the limit shows an oversized body even when no progress
        // signal has flagged it.
        const QByteArray body = reply->read(kMaxReplyBytes + 1);
        // An HTTP error such as 404 also sets error(), but it comes with a status and is left to
        // UpdateReply::parse. Only a failure without a status, such as a refused connection, is
        // reported as a transport error.
        QString transport;
        if (*oversized || body.size() > kMaxReplyBytes)
            transport = QStringLiteral("the answer is larger than %1 bytes").arg(kMaxReplyBytes);
        else if (reply->error() != QNetworkReply::NoError && status == 0)
            transport = reply->errorString();
        handleReply(fromType, status, contentType, body, transport);
    });
}

void UpdateController::handleReply(int fromType, int status, const QByteArray& contentType, const QByteArray& body,
                                   const QString& transportError)
{
    // On a transport error only the failure text is set, so the test below relies on Failure being
    // the action of a fresh UpdateReply.
    UpdateReply reply;
    if (!transportError.isEmpty())
        reply.failure = transportError;
    else
        reply = UpdateReply::parse(status, contentType, body);
    if (reply.action == UpdateReply::Action::Failure) {
        QX_LOGE("zemo,update request fail,msg-->{}", reply.failure);
        post(notification::update_requestFail);
        return;
    }
    QX_LOGI("zemo,,,,, update post success,,,,{}", reply.jsonText);
    QX_LOGI("zemo,,,,,,respond string={}", reply.jsonText);
    switch (reply.action) {
    case UpdateReply::Action::NoUpdate:
        QX_LOGW("no need to update...");
        if (fromType == 1)
            post(notification::noNeedUpdate);
        return;
    case UpdateReply::Action::NoPackage:
        QX_LOGI("zemo, available update...");
        if (!reply.failure.isEmpty())
            QX_LOGW("zemo, {}", reply.failure);
        return;
    case UpdateReply::Action::Ask:
    case UpdateReply::Action::Force: {
        QX_LOGI("zemo, available update...");
        // Both members must be set before UpdateSoftware runs, whether it is called just below or
        // later, after the dialog.
        updateURL_ = reply.packageUrl;
        updateFromType_ = fromType;
        QString text = reply.updateInfo.isEmpty() ? QXLocalized("DefaultUpdateLog") : reply.updateInfo;
        // Tested before Force, so a forced update of a copy that cannot replace itself also ends
        // in the dialog with the manual instructions.
        if (!install_.updatable) {
            // This copy is not the user's own: the dialog says how to install the new version.
            QX_LOGI("zemo, this copy cannot replace itself ({}): the dialog shows the package", install_.reason);
            postDialog(fromType, text + QStringLiteral("\n\n") + manualInstallNote(updateURL_, install_.reason));
            return;
        }
        if (reply.action == UpdateReply::Action::Force) {
            UpdateSoftware();
            QX_LOGI("need update immediately...");
            return;
        }
        postDialog(fromType, text);
        return;
    }
    case UpdateReply::Action::Failure:
        return;
    }
}

void UpdateController::postDialog(int fromType, const QString& text)
{
    // Origins other than 0 and 1 get no dialog.
    if (fromType == 1)
        post(notification::popUpdateDialog, text);
    else if (fromType == 0)
        post(notification::app_popUpdateDialog, text);
}

QString UpdateController::manualInstallNote(const QUrl& packageUrl, const QString& reason)
{
    // Both values go into one arg call, so a "%2" that happens to be in the reason is not taken
    // for a placeholder.
    return QXLocalized("Update_ManualInstall").arg(reason, packageUrl.toDisplayString());
}

void UpdateController::UpdateSoftware()
{
    // A default QUrl is invalid, so a call made before any package was offered ends here.
    if (!updateURL_.isValid()) {
        QX_LOGW("zemo, no package address to update from");
        return;
    }
    // Copied now, because another check may change the member before the driver finishes. The
    // callback captures no pointer to the controller and so does not depend on its lifetime.
    const int fromType = updateFromType_;
    QXUpdateDriver::Finished finished = [fromType](bool started, const QString& failure) {
        if (started)
            return;
        QX_LOGE("zemo, the update did not complete: {}", failure);
        // The About window's spinner waits for an answer.
        if (fromType == 1)
            post(notification::update_requestFail);
    };
    // A set driverMaker_ takes the place of the real driver and may return null, in which case
    // nothing is downloaded. Only one branch runs, so finished is moved once.
    QXUpdateDriver* driver = driverMaker_ ? driverMaker_(std::move(finished))
                                          : new QXUpdateDriver(DriverEnvironment::current(), std::move(finished), timing_);
    if (driver)
        driver->downloadUpdate(updateURL_);
}

} // namespace quorix::update
