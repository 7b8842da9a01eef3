// The session's share buttons: the policy of the receiver and its moderator decides between a tip,
// the file panel and a request to the moderator (whose yes opens the panel, see
// ConnectedSessionEvents.cpp). The panel, the announcement and the file server are the file-share
// part's (SessionParts.h).
#include "session/ConnectedSession.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "session/ConnectedSessionView.h"
#include "session/FileSharePolicy.h"

namespace quorix {

void ConnectedSession::cast_fileShareOperator() { fileShareButtonClickPack(true); }

void ConnectedSession::fileShareButtonClickPack(bool fromCastPanel)
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    const ShareDecision decision = fileShareButtonDecision(device.get(), fromCastPanel, parts_.fileServer->isFilePanelVisible(),
                                                           isSupportMasterControl_);
    switch (decision.action) {
    case ShareDecision::Refuse:
        if (decision.identifier == QLatin1String("forbid_fileshare_forCross"))
            QX_LOGI("Current device is tvMirrorCrossNetworkMode, not support file share!");
        view_.closeRequestWindow();
        view_.creatWarnWindow(localized(decision.tipText), localized(decision.tipButton), decision.identifier);
        break;
    case ShareDecision::OpenPanel:
        parts_.fileServer->shareFileItemsPack();
        break;
    case ShareDecision::AskModerator:
        ConnectManage::sharedConnectManage().requestCast(7);
        view_.closeRequestWindow();
        view_.creatWarnWindow(localized(decision.tipText), localized(decision.tipButton), decision.identifier);
        startRequestTimer();
        break;
    case ShareDecision::Nothing:
        break;
    }
}

} // namespace quorix
