// The messages of the master-control channel: what the client sends, and for each message of the
// receiver (read by protocol/MasterControlInbound) which fields of the current receiver it updates
// and which notification it becomes.
#include "control/ConnectManage.h"

#include "model/DataManage.h"
#include "protocol/MasterControlInbound.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "base/BuildInfo.h"

#include <QDateTime>

namespace quorix {

namespace {

// A message longer than this is shown cut in the log.
constexpr qsizetype kMaxLoggedBytes = 2048;

NotificationCenter& center()
{
    return NotificationCenter::defaultCenter();
}

// The text overload. Most requests and replies here are a single key, and "N" stands as the value
// where the key alone carries the meaning.
QByteArray message(const char* key, const QString& value)
{
    return JsonWriter().add(key, value).frame();
}

// The numeric overload: a qint64 goes to the writer as a number and not as text, so the choice of
// argument type at the call decides what is sent.
QByteArray message(const char* key, qint64 value)
{
    return JsonWriter().add(key, value).frame();
}

} // namespace

// ---- messages the client sends ----------------------------------------------------------------------

QByteArray ConnectManage::clientInformation()
{
    return JsonWriter()
        .add("reportClientInfo", "N")
        .add("clientName", UserDefaults::standard().string(QStringLiteral("QuorixMacClientName")))
        .add("clientType", 5)
        .add("isTouchable", 0)
        .add("versionName", QUORIX_SHORT_VERSION)
        .add("versionCode", QString::fromLatin1(QUORIX_BUILD_VERSION).toLongLong())
        .frame();
}

// Starts or continues the report cycle: send, wait kClientInfoResendMs, let clientInfoCheck()
// decide whether to send again. handleClientInfoReply() ends the cycle by setting the flag and
// stopping the timer.
void ConnectManage::sendSenderInfo()
{
    // Cleared before sending, so that an answer to an earlier report does not count for this one.
    replyClientInfoSuc_ = false;
    sendData(clientInformation());
    // One resend timer for the channel: a new send restarts it instead of starting another chain.
    clientInfoTimer_.start(std::chrono::milliseconds(kClientInfoResendMs), [this] { clientInfoCheck(); });
}

// Sends again only while the report is unanswered and the current receiver is still connected. If
// the receiver has gone, nothing is sent from here, and a new cycle needs a new call of
// sendSenderInfo().
void ConnectManage::clientInfoCheck()
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!replyClientInfoSuc_ && device && device->isConnect())
        sendSenderInfo();
}

// The callback is not kept. The receiver's answer comes back as a replyCastRequest message, which
// analysisData() turns into the notification of that name.
void ConnectManage::requestCast(qint64 kind, std::function<void(bool)>)
{
    sendData(message("requestCast", kind));
}

void ConnectManage::cancelCast()
{
    writeData(message("cancelCastRequest", QStringLiteral("N")), -1, 0, true, nullptr);
}

void ConnectManage::exitFullscreen()
{
    sendData(message("exitFullscreen", QStringLiteral("N")));
}

void ConnectManage::sendexitWait()
{
    writeData(message("exitWait", QStringLiteral("N")), -1, 0, true, nullptr);
}

// Works on the shared channel, not on an instance of the caller's. The flag is set before the
// message is written, so it already holds if the receiver closes the connection in answer.
void ConnectManage::sayWillDisconnect()
{
    ConnectManage& channel = sharedConnectManage();
    channel.isDisconnectBySelf_ = true;
    channel.writeData(message("disconnect", QStringLiteral("N")), -1, 0, false, nullptr);
}

void ConnectManage::replySevInfo()
{
    writeData(message("replyInfo", QStringLiteral("N")), -1, 0, true, nullptr);
}

void ConnectManage::AcceptedCast(int answer)
{
    writeData(message("replyCastInvite", qint64(answer)), -1, 0, true, nullptr);
}

void ConnectManage::replyShareFile(qint64 answer)
{
    writeData(message("replyShareFile", answer), -1, 0, true, nullptr);
}

void ConnectManage::replyShareFileStatus(qint64 status)
{
    writeData(message("shareFileStatus", status), -1, 0, true, nullptr);
}

// ---- messages of the receiver -----------------------------------------------------------------------

void ConnectManage::analysisData(const QByteArray& data)
{
    // Everything below relies on a JSON object. Other input, such as an array or broken text, is
    // dropped here and does not reach readDataCb_ either; the log gets its size only, not its
    // content.
    const std::optional<JsonMessage> parsed = JsonMessage::parseObject(data);
    if (!parsed) {
        QX_LOGW("ConnectManage dropped a message that is not a JSON object ({} bytes)", data.size());
        return;
    }
    const JsonMessage& msg = *parsed;
    const MasterControlInbound kind = inboundKind(msg);
    // Heartbeat replies keep coming for as long as the channel lives and would drown the other
    // messages in the log. Of a 5000-byte message the first 2048 bytes are logged.
    if (kind != MasterControlInbound::replyHeartbeat)
        QX_LOGI("ConnectManage read cmd = {}", data.left(kMaxLoggedBytes));

    switch (kind) {
    case MasterControlInbound::replyHeartbeat:
        handleHeartbeatReply(readHeartbeatReply(msg));
        break;
    // Known messages that need no action. They have their own cases because the unknown branch
    // would hand them to readDataCb_.
    case MasterControlInbound::requestCastClient:
    case MasterControlInbound::replyExitFullscreen:
        break;
    // Listeners get only the value stored under "inviteCast", whereas the file-sharing and
    // safe-mode requests below pass on the whole message as a map.
    case MasterControlInbound::inviteCast:
        center().post(notification::inviteCast, msg.value("inviteCast"));
        break;
    case MasterControlInbound::cancelCastInvite:
        center().post(notification::cancelCastInvite);
        break;
    case MasterControlInbound::disconnectClient:
        center().post(notification::DeviceOffline, QVariant::fromValue(QXError::disconnectByReceiver()));
        // QXGlobalSocket looks at this when a delayed reconnect comes due and gives up for a
        // device with a host model, so a receiver that has sent the client away is not dialled
        // again.
        removeReConnect_ = true;
        break;
    case MasterControlInbound::replyClientInfo:
        handleClientInfoReply(readReceiverDescription(msg));
        break;
    case MasterControlInbound::replyCastRequest:
        center().post(notification::replyCastRequest, msg.integer("replyCastRequest"));
        break;
    case MasterControlInbound::reportInfo:
        reflushReciveInfo(readReceiverDescription(msg));
        break;
    case MasterControlInbound::requestShareFile:
        center().post(notification::requestShareFile, msg.toMap());
        break;
    case MasterControlInbound::replySafeModeCastRequest:
        center().post(notification::replySafeModeCastRequest, msg.toMap());
        break;
    case MasterControlInbound::unknown:
        // The callback is copied first because it may replace the stored one while it runs. It
        // gets the raw bytes, not the parsed message, with no error and tag 0.
        if (ReadDataCb cb = readDataCb_)
            cb(std::nullopt, data, 0);
        break;
    }
}

// Compares the reported values with those held by the current device and posts a notification only
// for a difference, so a heartbeat that repeats the known state posts nothing. Where a value is
// stored, that happens before the post, so that an observer reading the device finds the new one.
void ConnectManage::handleHeartbeatReply(const HeartbeatReply& reply)
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!device)
        return;
    if (reply.hardCodeState)
        device->setHardCodeState(*reply.hardCodeState);

    // Just after a mirror stop, a heartbeat may still report the state from before it. Within
    // kMirrorStopGuardMs such a report is not believed. The return ends the whole reply, so the
    // cast, multi-screen and mirror mode values below wait for a later heartbeat, which still
    // finds them different from the device's.
    if (reply.mirrorControl) {
        const auto nowMs = qint64(Timing::main().clock().secondsSince1970() * 1000.0);
        const qint64 sinceStop = nowMs - DataManage::sharedDataManage().lastSendStopMirTime();
        if (sinceStop < kMirrorStopGuardMs) {
            QX_LOGI("heartbeat mirrorControl ignored, {} ms after TVMirrorStop", sinceStop);
            return;
        }
        const int32_t mirrorControl = *reply.mirrorControl;
        if (mirrorControl != int32_t(device->mirrorControl())) {
            QX_LOGI("mirrorControl change , old = {} , new = {}", int32_t(device->mirrorControl()), mirrorControl);
            device->setMirrorControl(mirrorControl);
            center().post(notification::mirrorControlChange);
        }
    }
    // The new mode travels in the notification itself; the device's own value is not set here.
    if (reply.castMode != device->sendfileModel()) {
        QX_LOGI("sendfileModel change , old = {} , new = {}", device->sendfileModel(), reply.castMode);
        center().post(notification::castModeChange, reply.castMode);
    }
    if (reply.multiScreen != device->multiScreenModel()) {
        QX_LOGI("multiScreenModel change , old = {} , new = {}", device->multiScreenModel(), reply.multiScreen);
        device->setMultiScreenModel(reply.multiScreen);
        center().post(notification::MultiScreenModelChange);
    }
    if (reply.castState != device->castStatus()) {
        QX_LOGI("castStatus change , old = {} , new = {}", device->castStatus(), reply.castState);
        device->setCastStatus(reply.castState);
        center().post(notification::castStatusChange);
    }
    if (reply.mirrorMode != device->mirrorModel()) {
        QX_LOGI("mirrorModel change , old = {} , new = {}", device->mirrorModel(), reply.mirrorMode);
        device->setMirrorModel(reply.mirrorMode);
        center().post(notification::TVMirrorModeChange);
    }
}

// Takes over the receiver's description and ends the report cycle begun by sendSenderInfo().
// Optional fields are copied only when present, so a field left out keeps the value the device
// had.
void ConnectManage::handleClientInfoReply(const ReceiverDescription& info)
{
    if (const auto device = DataManage::sharedDataManage().curConnectDevice()) {
        if (info.rotation)
            device->setServerRotation(*info.rotation);
        device->setReciveSevInfo(true);
        // The device stores the opposite sense: a receiver reporting supportsMirror = true gets
        // false here. A receiver that says nothing about it leaves the earlier value in place.
        if (info.supportsMirror)
            device->setUnnSupportMirror(!*info.supportsMirror);
        if (info.deviceName)
            device->setMDevicename(*info.deviceName);
        if (info.platform)
            device->setServerPlatform(*info.platform);
        if (info.safeMode)
            device->setVarsenSafetyVer(*info.safeMode);
        device->setComplexNetworkSupport(info.complexNetworkSupport);
    }
    // Done even without a current device, since the report has been answered either way. The
    // notification goes last, when the device fields and the flag are already up to date.
    replyClientInfoSuc_ = true;
    clientInfoTimer_.stop();
    center().post(notification::replyClientInfo);
}

// Handles a report the receiver sends of its own accord. It is acknowledged first, whether or not
// there is a current device. Only rotation, name and features are taken over; platform, safe mode
// and mirror support change through handleClientInfoReply() alone in this file.
void ConnectManage::reflushReciveInfo(const ReceiverDescription& info)
{
    replySevInfo();
    if (const auto device = DataManage::sharedDataManage().curConnectDevice()) {
        if (info.rotation)
            device->setServerRotation(*info.rotation);
        if (info.deviceName)
            device->setMDevicename(*info.deviceName);
        if (info.features)
            device->setMServer_features(*info.features);
    }
    center().post(notification::reportInfo);
}

} // namespace quorix
