#pragma once
// The update check: asks the update server whether a newer build exists and routes the answer to
// the update dialog, straight to the update driver when the server demands the update, or to the
// About window's tips.
//
// `fromType` 0 (the silent check at start-up): "app_popUpdateDialog" with the update text; nothing
// when there is no update. `fromType` 1 (the About window): "popUpdateDialog", "noNeedUpdate".
// Either: "update_requestFail" when the check failed.
#include "update/UpdateDriver.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quorix::update {

class UpdateController : public QObject {
    Q_OBJECT
public:
    // Makes the driver of an update (the real one unless a test replaces it).
    using DriverMaker = std::function<QXUpdateDriver*(QXUpdateDriver::Finished finished)>;

    // A check that has no answer after this long goes to the failure path.
    static constexpr std::chrono::milliseconds kCheckTimeout{30000};

    explicit UpdateController(Timing timing);
    ~UpdateController() override;

    // Posts the check and returns at once; answers arrive on the main thread as notifications.
    void getSoftwareUpdate(int fromType);
    // Starts the update of the last positive answer's package.
    void UpdateSoftware();

    const QUrl& updateURL() const { return updateURL_; }
    const QString& checkAddress() const { return checkAddress_; }

    // For tests: the server base address (otherwise the setting) and the driver maker.
    void setServerBase(const QString& base);
    void setDriverMaker(DriverMaker maker) { driverMaker_ = std::move(maker); }
    // Whether this copy can replace itself (otherwise the dialog says how to install the package).
    void setInstallLocation(InstallLocation location) { install_ = std::move(location); }
    const InstallLocation& installLocation() const { return install_; }

    // The text appended to the update text when this copy cannot replace itself.
    static QString manualInstallNote(const QUrl& packageUrl, const QString& reason);

private:
    void handleReply(int fromType, int status, const QByteArray& contentType, const QByteArray& body, const QString& transportError);
    void postDialog(int fromType, const QString& text);

    Timing timing_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    QString checkAddress_;
    QUrl updateURL_;
    int updateFromType_ = 0; // the check type of the answer that set updateURL_
    InstallLocation install_;
    DriverMaker driverMaker_;
};

} // namespace quorix::update
