/*
 * Connects the update code to the windows: registerUpdateWindows() hands over one factory for the
 * checker and one for the dialog, and reportFailedUpdate() turns a failure note into a log line
 * and a tip.
 */
#include "ui/update/UpdateWindows.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/UpdateInterfaces.h"
#include "ui/update/UpdateDetailWindow.h"
#include "update/UpdateConfig.h"
#include "update/UpdateController.h"

namespace quorix {
namespace {

// Two classes are called UpdateController: the base is the interface in quorix, the member is the
// one in quorix::update that does the work.
class CheckerAdapter final : public UpdateController {
public:
    void getSoftwareUpdate(int type) override { checker_.getSoftwareUpdate(type); }
    void UpdateSoftware() override { checker_.UpdateSoftware(); }

private:
    update::UpdateController checker_ {Timing::main()};
};

} // namespace

void registerUpdateWindows()
{
    update::registerMakers([]() -> std::unique_ptr<UpdateController> { return std::make_unique<CheckerAdapter>(); },
                           []() -> std::unique_ptr<UpdateDetailDialog> {
                               auto window = std::make_unique<UpdateDetailWindow>();
                               // Asked anew for each dialog, so the button follows the install
                               // location found at that moment.
                               window->setCanUpdateInPlace(update::InstallLocation::current().updatable);
                               return window;
                           });
}

bool reportFailedUpdate(QWidget* window)
{
    const QString reason = update::takeUpdateFailureNote();
    // An empty note means no failure: nothing is logged or shown.
    if (reason.isEmpty())
        return false;
    QX_LOGE("the last update failed: {}", reason);
    OtherTipWindowController* tip = OtherTipWindowController::sharedOtherTipWindow();
    tip->showRelativeToWindow(window);
    setFloatingLevel(tip);
    tip->setMessage(QXLocalized("Update_Failed").arg(reason), QXLocalized("ConfirmButton"), QStringLiteral("update_failed"));
    return true;
}

} // namespace quorix
