#pragma once
// What the windows use of the self-update: the checker and the update dialog. The update library
// registers makers for both; until it does, the windows log that the update is absent.
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace quorix {

class UpdateController {
public:
    virtual ~UpdateController() = default;
    // 0: the silent check at start-up (answers with "app_popUpdateDialog"); 1: the About window's
    // manual check (answers with "popUpdateDialog", "noNeedUpdate" or "update_requestFail").
    virtual void getSoftwareUpdate(int type) = 0;
    // Downloads and installs; ends with "TerminateSelfForUpdate".
    virtual void UpdateSoftware() = 0;
};

class UpdateDetailDialog {
public:
    virtual ~UpdateDetailDialog() = default;
    virtual QWidget* window() = 0;
    // Shows the dialog; `fromType` 0 for the automatic prompt, 1 for the About window's check.
    virtual void showWindow(int fromType) = 0;
    virtual void setUpdateDetails(const QString& text) = 0;
};

namespace update {

using ControllerMaker = std::function<std::unique_ptr<UpdateController>()>;
using DialogMaker = std::function<std::unique_ptr<UpdateDetailDialog>()>; // from the "UpdateDetailDialog" layout

void registerMakers(ControllerMaker controller, DialogMaker dialog);
// A new checker or dialog, or null (logged) when no update library registered.
std::unique_ptr<UpdateController> makeController();
std::unique_ptr<UpdateDetailDialog> makeDialog();

} // namespace update
} // namespace quorix
