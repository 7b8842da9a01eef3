#pragma once
// The virtual camera component's installers.
//
// - VariVidPluginInstaller (systems before 12.3): the plug-in road. Here the plug-in's side is the
//   local socket service of QXDALMachServer: the component counts as installed when the service's
//   folder exists, and installing makes that folder (private to the user). Nothing is copied with
//   raised rights; an administrator command, where one is ever needed, runs one program with an
//   argument vector through the injected runner.
// - DizaZozAdInstaller (12.3 and later): submits the activation request of the camera extension
//   "com.cast.extension.camera" to the activation service and follows its outcome.
#include "camera/CameraBridgeParts.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quorix::camera {

inline constexpr char kExtensionIdentifier[] = "com.cast.extension.camera";

class VariVidPluginInstaller final : public VariVidDrvInstaller {
public:
    // Runs one program with administrator rights: "grantError" when refused, else its output.
    using AdminRunner = std::function<QString(const QStringList& argv)>;

    VariVidPluginInstaller(QString serviceFolder, AdminRunner runner);

    bool isCamDrvInstalled() override;
    void installCamDrv() override { askForInstallCameraPlugin(); }
    bool askForInstallCameraPlugin();
    QString runScriptWithAdmin(const QStringList& argv);
    bool granted() const { return granted_; }

private:
    QString folder_;
    AdminRunner runner_;
    bool granted_ = true;
};

// The system's extension activation, as the installer sees it.
class ExtensionActivationDelegate {
public:
    virtual ~ExtensionActivationDelegate() = default;
    virtual void requestNeedsUserApproval() = 0;
    virtual void requestDidFinishWithResult(int result) = 0; // 0 completed, 1 after a restart
    virtual void requestDidFailWithError(int code, const QString& description) = 0;
};

class ExtensionActivationService {
public:
    virtual ~ExtensionActivationService() = default;
    // Answers later, on the main runner.
    virtual void submitActivationRequest(const QString& identifier, ExtensionActivationDelegate* delegate) = 0;
    // What the user should do to approve the extension here.
    virtual QString approvalText() const { return {}; }
};

class DizaZozAdInstaller final : public VariVidDrvInstaller, private ExtensionActivationDelegate {
public:
    explicit DizaZozAdInstaller(std::shared_ptr<ExtensionActivationService> service);

    bool isCamDrvInstalled() override { return isInstalled_; }
    void installCamDrv() override;
    QString approvalText() const override { return service_ ? service_->approvalText() : QString(); }

    // The activation outcomes (the service calls these on the main runner).
    void requestNeedsUserApproval() override;
    void requestDidFinishWithResult(int result) override;
    void requestDidFailWithError(int code, const QString& description) override;

private:
    std::shared_ptr<ExtensionActivationService> service_;
    bool isInstalled_ = false;
};

} // namespace quorix::camera
