// The session view's full-screen requests: the receiver shows the cast full screen, or stops doing
// so, as the moderator's policy allows. Main thread only.
#include "ui/session/ConnectSucceedViewController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"

namespace quorix {

// The policy decides whether the press is allowed, and the cast status gives its direction: 1 asks
// for full screen, 2 leaves it. Policy 0 refuses at either status.
void ConnectSucceedViewController::cast_fullScreenOperator()
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!device)
        return;
    const int32_t policy = device->sendfileModel();
    const int32_t castStatus = device->castStatus();
    QX_LOGI("full screen asked: policy {}, cast status {}", policy, castStatus);
    switch (policy) {
    case 0:
        MasterControlRequestWindowController::sharedInteractionTipWindow()->close();
        creatWarnWindow(QXLocalized("Master_Forbid"), QXLocalized("ConfirmButton"), QStringLiteral("fullScreen_forbid"));
        break;
    case 1:
    case 4:
        if (castStatus == 1)
            startFullScreenOperator();
        else if (castStatus == 2)
            stopFullScreenOperator();
        break;
    case 2:
        // Policy 2 needs the moderator's consent. The tip goes up before the request is sent,
        // since replyCastRequest recognises the answer by the tip's identifier. With policy 2 and
        // status 1, the user sees the tip, requestCast(8) goes out and the timer starts.
        if (castStatus == 1) {
            creatWarnWindow(QXLocalized("Master_Request"), QXLocalized("CancelButton"),
                            QString::fromLatin1(tipid::kFullScreenRequest));
            startFullScreenOperator();
            interactionTipWindowTimer_.start(); // replaces a running request timer
        } else if (castStatus == 2) {
            // Leaving full screen needs no consent, so there is neither tip nor timer.
            stopFullScreenOperator();
        }
        break;
    default:
        break;
    }
}

void ConnectSucceedViewController::startFullScreenOperator() { ConnectManage::sharedConnectManage().requestCast(8); }

void ConnectSucceedViewController::stopFullScreenOperator() { ConnectManage::sharedConnectManage().exitFullscreen(); }

} // namespace quorix
