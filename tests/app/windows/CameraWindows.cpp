// The camera bridge's windows, opened as the session view opens them.
#include "WindowCatalogue.h"

#include "ui/kit/MainWindow.h"
#include "ui/kit/PopupWindow.h"
#include "ui/session/ApproveCamTipsWinController.h"

namespace quorix::test {

// With the emulated system's own (longest) wording.
QX_WINDOW(ApproveCamTipsWinController)
{
    auto* tip = ApproveCamTipsWinController::sharedApproveCamTipWindow();
    tip->setTipText(QString());
    tip->showRelativeToWindow(stage.main());
    setFloatingLevel(tip);
    return tip;
}

} // namespace quorix::test
