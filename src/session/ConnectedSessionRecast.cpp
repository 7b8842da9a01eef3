// The cast-status monitor and the re-cast: the coordinator's status codes for the current receiver,
// and up to five new casts to the same receiver after its session was lost, with the reconnecting
// window and its cancel button. A re-cast has succeeded only once the receiver answers the new
// session's heartbeat: a receiver that takes connections and never answers uses up the attempts
// instead of starting them over. All on the main thread.
#include "session/ConnectedSession.h"

#include "base/Log.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "session/ConnectedSessionView.h"

namespace quorix {

namespace {

std::shared_ptr<Device> currentDevice() { return DataManage::sharedDataManage().curConnectDevice(); }

std::string ipOf(const std::shared_ptr<Device>& d) { return d ? d->mHostIp().toStdString() : std::string(); }
std::string nameOf(const std::shared_ptr<Device>& d) { return d ? d->mDevicename().toStdString() : std::string(); }

// Whether a report of the coordinator is about the receiver of this session.
bool isCurrentReceiver(const std::shared_ptr<Device>& device)
{
    const auto current = currentDevice();
    if (device && current && device->mHostIp() == current->mHostIp())
        return true;
    QX_LOGI(" dev.ip = {}, dev.name = {}; choseDev.ip = {}, choseDev.name = {} , not equal", ipOf(device),
            nameOf(device), ipOf(current), nameOf(current));
    return false;
}

} // namespace

void ConnectedSession::monitorCallBack(const std::shared_ptr<Device>& device, int32_t code)
{
    QX_LOGI("status code:{}, dev.ip = {}, dev.name = {}", code, ipOf(device), nameOf(device));
    if (!isCurrentReceiver(device))
        return;
    switch (code) {
    case -8:
        QX_LOGI("enter MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT call back--");
        recastPack();
        break;
    case -6:
        QX_LOGI("enter MIRROR_SOCKET_CLOSE_BY_TIMEOUT call back--");
        recastPack();
        break;
    case -7:
        QX_LOGI("enter MIRROR_SOCKET_CLOSE_BY_SERVEREXIT call back--");
        break;
    case -1:
        resetCastStaus(true, false, false);
        break;
    case 0:
        QX_LOGI("enter MIRROR_SOCKET_CONNECT_SUCCESS call back--");
        if (QuorixGlobal::getIsRecasting())
            QX_LOGI("re-cast attempt {} connected; it counts once the receiver answers", recastAttempts());
        else
            recastSuccessPack();
        break;
    default:
        break;
    }
}

void ConnectedSession::mirrorSessionAnswered(const std::shared_ptr<Device>& device)
{
    if (!QuorixGlobal::getIsRecasting() || !isCurrentReceiver(device))
        return;
    QX_LOGI("re-cast attempt {} answered by the receiver", recastAttempts());
    recastSuccessPack();
}

void ConnectedSession::recastPack()
{
    view_.showAndActivateMainWindow();
    QuorixGlobal::setIsRecasting(true);
    recastOperator();
}

void ConnectedSession::recastOperator()
{
    const int attempt = recastAttempts();
    setRecastAttempts(attempt + 1);
    if (attempt >= kMaxRecastAttempts) {
        recastCancelPack();
        return;
    }
    view_.creatReconnectingWindow(attempt + 1, kMaxRecastAttempts);
    endCastState(false); // the virtual display stays for the next attempt
    parts_.cast->dropCastManager();
    startMirror(currentDevice());
}

void ConnectedSession::recastSuccessPack()
{
    view_.closeReconnectingWindow();
    setRecastAttempts(0);
    QuorixGlobal::setIsRecasting(false);
    view_.miniaturizeMainWindow();
}

void ConnectedSession::recastCancelPack()
{
    view_.closeReconnectingWindow();
    setRecastAttempts(0);
    QuorixGlobal::setIsRecasting(false);
    hasRequestedMirror_ = false;
    QuorixGlobal::setIsPauseCast(false);
    // The cast is over: the extended display goes with it, or windows moved onto it would stay
    // on a display nobody sees.
    endCastState(true);
    parts_.cast->dropCastManager();
    showOwnViewInWindow("<recastCancelPack> change view");
}

} // namespace quorix
