/*
 * Two ways of putting the virtual camera in place. The folder road works at once: it makes the
 * service's folder if need be, and the folder's existence is the whole answer to whether it is
 * installed. The extension road only hands in a request; its state changes later, in the outcome
 * callbacks, so installCamDrv() returning says nothing about success.
 */
#include "camera/Installers.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "model/QuorixGlobal.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace quorix::camera {

VariVidPluginInstaller::VariVidPluginInstaller(QString serviceFolder, AdminRunner runner)
    : folder_(std::move(serviceFolder)), runner_(std::move(runner))
{
}

bool VariVidPluginInstaller::isCamDrvInstalled() { return QDir(folder_).exists(); }

bool VariVidPluginInstaller::askForInstallCameraPlugin()
{
    if (QDir(folder_).exists())
        return true;
    QX_LOGV("begin install virtual camera");
    // The service lives in the user's own runtime folder: the user's rights are enough.
    if (!QDir().mkpath(folder_)) {
        QX_LOGE("install camera: {} cannot be made", folder_.toStdString());
        return false;
    }
    ::chmod(QFile::encodeName(folder_).constData(), 0700);
    return true;
}

QString VariVidPluginInstaller::runScriptWithAdmin(const QStringList& argv)
{
    // Without a runner the command counts as refused, just as if the user had declined.
    const QString result = runner_ ? runner_(argv) : QStringLiteral("grantError");
    if (result == QLatin1String("grantError")) {
        granted_ = false;
        QX_LOGE("install camera,user canceled permission grant...");
    }
    return result;
}

DizaZozAdInstaller::DizaZozAdInstaller(std::shared_ptr<ExtensionActivationService> service)
    : service_(std::move(service))
{
}

void DizaZozAdInstaller::installCamDrv()
{
    // The service answers through this raw pointer, so the installer has to live until the outcome
    // arrives. Without a service nothing is requested.
    if (service_)
        service_->submitActivationRequest(QString::fromLatin1(kExtensionIdentifier), this);
}

void DizaZozAdInstaller::requestNeedsUserApproval()
{
    isInstalled_ = false;
    QX_LOGI("cam ex needs user approval!");
}

void DizaZozAdInstaller::requestDidFinishWithResult(int result)
{
    if (result == 0) {
        // Both flags are set before the notice goes out, so an observer asking in its handler
        // already sees the camera as installed.
        QuorixGlobal::setIsCamExInstalled(true);
        isInstalled_ = true;
        QX_LOGI("cam ex activated successfully");
        NotificationCenter::defaultCenter().post(notification::camExApprovedNotify);
    } else if (result == 1) {
        QX_LOGI("cam ex will activate after reboot");
    }
    QX_LOGI("Request finished with result: {}", result);
}

void DizaZozAdInstaller::requestDidFailWithError(int code, const QString& description)
{
    if (code == 3)
        QX_LOGI("DizaZozAd install error in Error.SystemExtension.WrongLocation");
    QX_LOGI("Request failed: {}", description.toStdString());
}

} // namespace quorix::camera
