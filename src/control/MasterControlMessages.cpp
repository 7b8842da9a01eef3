// The messages of the master-control channel: what the client sends, and how each message of the
// receiver is recognised, which fields of the current receiver it updates and which notification
// it becomes. A message is recognised by its top-level keys, in a fixed order of precedence, never
// by text found inside its values.
#include "control/ConnectManage.h"

#include "model/DataManage.h"
#include "protocol/QXAnalysisData.h"

#include "base/Log.h"
#include "base/NotificationNames.h"
#include "base/Notifications.h"
#include "base/UserDefaults.h"
#include "base/BuildInfo.h"

#include <QDateTime>

#include <array>

namespace quorix {

namespace {

// A message longer than this is shown cut in the log.
constexpr qsizetype kMaxLoggedBytes = 2048;

NotificationCenter& center()
{
    return NotificationCenter::defaultCenter();
}

QByteArray message(const char* key, const QString& value)
{
    return JsonWriter().add(key, value).frame();
}

QByteArray message(const char* key, qint64 value)
{
    return JsonWriter().add(key, value).frame();
}

enum class Inbound {
    replyHeartbeat,
    requestCastClient,
    inviteCast,
    cancelCastInvite,
    disconnectClient,
    replyClientInfo,
    replyCastRequest,
    replyExitFullscreen,
    reportInfo,
    requestShareFile,
    replySafeModeCastRequest,
    unknown,
};

constexpr std::array<std::pair<const char*, Inbound>, 11> kInbound{{
    {"replyHeartbeat", Inbound::replyHeartbeat},
    {"requestCastClient", Inbound::requestCastClient},
    {"inviteCast", Inbound::inviteCast},
    {"cancelCastInvite", Inbound::cancelCastInvite},
    {"disconnectClient", Inbound::disconnectClient},
    {"replyClientInfo", Inbound::replyClientInfo},
    {"replyCastRequest", Inbound::replyCastRequest},
    {"replyExitFullscreen", Inbound::replyExitFullscreen},
    {"reportInfo", Inbound::reportInfo},
    {"requestShareFile", Inbound::requestShareFile},
    {"replySafeModeCastRequest", Inbound::replySafeModeCastRequest},
}};

Inbound kindOf(const JsonMessage& message)
{
    for (const auto& [key, kind] : kInbound)
        if (message.has(key))
            return kind;
    return Inbound::unknown;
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

void ConnectManage::sendSenderInfo()
{
    replyClientInfoSuc_ = false;
    sendData(clientInformation());
    // One resend timer for the channel: a new send restarts it instead of starting another chain.
    clientInfoTimer_.start(std::chrono::milliseconds(kClientInfoResendMs), [this] { clientInfoCheck(); });
}

void ConnectManage::clientInfoCheck()
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!replyClientInfoSuc_ && device && device->isConnect())
        sendSenderInfo();
}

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
    const std::optional<JsonMessage> parsed = JsonMessage::parseObject(data);
    if (!parsed) {
        QX_LOGW("ConnectManage dropped a message that is not a JSON object ({} bytes)", data.size());
        return;
    }
    const JsonMessage& msg = *parsed;
    const Inbound kind = kindOf(msg);
    if (kind != Inbound::replyHeartbeat)
        QX_LOGI("ConnectManage read cmd = {}", data.left(kMaxLoggedBytes));

    switch (kind) {
    case Inbound::replyHeartbeat:
        handleHeartbeatReply(msg);
        break;
    case Inbound::requestCastClient:
    case Inbound::replyExitFullscreen:
        break;
    case Inbound::inviteCast:
        center().post(notification::inviteCast, msg.value("inviteCast"));
        break;
    case Inbound::cancelCastInvite:
        center().post(notification::cancelCastInvite);
        break;
    case Inbound::disconnectClient:
        center().post(notification::DeviceOffline, QVariant::fromValue(QXError::disconnectByReceiver()));
        removeReConnect_ = true;
        break;
    case Inbound::replyClientInfo:
        handleClientInfoReply(msg);
        break;
    case Inbound::replyCastRequest:
        center().post(notification::replyCastRequest, msg.integer("replyCastRequest"));
        break;
    case Inbound::reportInfo:
        reflushReciveInfo(msg);
        break;
    case Inbound::requestShareFile:
        center().post(notification::requestShareFile, msg.toMap());
        break;
    case Inbound::replySafeModeCastRequest:
        center().post(notification::replySafeModeCastRequest, msg.toMap());
        break;
    case Inbound::unknown:
        if (ReadDataCb cb = readDataCb_)
            cb(std::nullopt, data, 0);
        break;
    }
}

void ConnectManage::handleHeartbeatReply(const JsonMessage& msg)
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    if (!device)
        return;
    const auto castMode = int32_t(msg.integer("castMode"));
    const auto castState = int32_t(msg.integer("castState"));
    const auto mirrorMode = int32_t(msg.integer("mirrorMode"));
    const auto multiScreen = int32_t(msg.integer("multiScreen"));

    if (msg.has("hardCodeState"))
        device->setHardCodeState(int32_t(msg.integer("hardCodeState")));

    if (msg.has("mirrorControl")) {
        const auto nowMs = qint64(Timing::main().clock().secondsSince1970() * 1000.0);
        const qint64 sinceStop = nowMs - DataManage::sharedDataManage().lastSendStopMirTime();
        if (sinceStop < kMirrorStopGuardMs) {
            QX_LOGI("heartbeat mirrorControl ignored, {} ms after TVMirrorStop", sinceStop);
            return;
        }
        const auto mirrorControl = int32_t(msg.integer("mirrorControl"));
        if (mirrorControl != int32_t(device->mirrorControl())) {
            QX_LOGI("mirrorControl change , old = {} , new = {}", int32_t(device->mirrorControl()), mirrorControl);
            device->setMirrorControl(mirrorControl);
            center().post(notification::mirrorControlChange);
        }
    }
    if (castMode != device->sendfileModel()) {
        QX_LOGI("sendfileModel change , old = {} , new = {}", device->sendfileModel(), castMode);
        center().post(notification::castModeChange, castMode);
    }
    if (multiScreen != device->multiScreenModel()) {
        QX_LOGI("multiScreenModel change , old = {} , new = {}", device->multiScreenModel(), multiScreen);
        device->setMultiScreenModel(multiScreen);
        center().post(notification::MultiScreenModelChange);
    }
    if (castState != device->castStatus()) {
        QX_LOGI("castStatus change , old = {} , new = {}", device->castStatus(), castState);
        device->setCastStatus(castState);
        center().post(notification::castStatusChange);
    }
    if (mirrorMode != device->mirrorModel()) {
        QX_LOGI("mirrorModel change , old = {} , new = {}", device->mirrorModel(), mirrorMode);
        device->setMirrorModel(mirrorMode);
        center().post(notification::TVMirrorModeChange);
    }
}

void ConnectManage::handleClientInfoReply(const JsonMessage& msg)
{
    if (const auto device = DataManage::sharedDataManage().curConnectDevice()) {
        if (msg.has("rotation"))
            device->setServerRotation(msg.integer("rotation"));
        device->setReciveSevInfo(true);
        if (msg.has("supportMirror"))
            device->setUnnSupportMirror(msg.integer("supportMirror") != 1);
        if (const auto name = msg.text("deviceName"))
            device->setMDevicename(*name);
        if (const auto platform = msg.text("platform"))
            device->setServerPlatform(*platform);
        if (msg.has("safeMode"))
            device->setVarsenSafetyVer(msg.truth("safeMode"));
        device->setComplexNetworkSupport(msg.has("complexNetworkSupport") && msg.truth("complexNetworkSupport"));
    }
    replyClientInfoSuc_ = true;
    clientInfoTimer_.stop();
    center().post(notification::replyClientInfo);
}

void ConnectManage::reflushReciveInfo(const JsonMessage& msg)
{
    replySevInfo();
    if (const auto device = DataManage::sharedDataManage().curConnectDevice()) {
        if (msg.has("rotation"))
            device->setServerRotation(msg.integer("rotation"));
        if (const auto name = msg.text("deviceName"))
            device->setMDevicename(*name);
        if (const auto features = msg.text("features"))
            device->setMServer_features(hexStringToInt(*features));
    }
    center().post(notification::reportInfo);
}

} // namespace quorix
