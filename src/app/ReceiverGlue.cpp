/*
 * Bridges the receiver library's plain function callbacks to the client's decoder, camera bridge
 * and sound player. The start makes the decoder, the callback record and the key before the
 * service, because callbacks can arrive as soon as the service runs. The record carries this
 * object's pointer as ctx, which the callbacks turn back with glue(). A timer then looks at the
 * ports once, and a restart builds a new service from the same record and key. Teardown goes the
 * other way: timer, service, then the shared decoder.
 */
#include "app/ReceiverGlue.h"

#include "base/Log.h"
#include "media/H264Decoder.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"
#include "platform/api/ListeningPorts.h"
#include "preview/QXCAudioStreamPlayer.h"
#include "receiver/ReceiverKeyStore.h"

#include <QByteArray>

#include <unistd.h>

namespace quorix {

namespace {

using namespace airplay;

ReceiverGlue* glue(void* ctx)
{
    return static_cast<ReceiverGlue*>(ctx);
}

} // namespace

ReceiverGlue::ReceiverGlue(Options options, Timing timing)
    : options_(std::move(options))
    , timing_(timing)
    , checkTimer_(timing)
{
}

ReceiverGlue::~ReceiverGlue()
{
    // Stopped first, so that a pending check cannot rebuild the service while it is being taken
    // down.
    checkTimer_.stop();
    // The library's threads end before what their callbacks use goes.
    airplay_raopservice_stop(mServer_);
    airplay_raopservice_destroy(mServer_);
    // The process-wide slot is emptied only while it still holds this object's decoder; one set by
    // somebody else stays.
    if (QuorixGlobal::getH264Decoder() == h264Decoder_)
        QuorixGlobal::setH264Decoder(nullptr);
}

void ReceiverGlue::clearRememberedAudioFormat()
{
    rememberedRate_ = rememberedBits_ = rememberedChannels_ = 0;
}

// An exact text comparison, asked anew on every call so that it follows a change of receiver. With
// no current device or a null address the answer is false, so nobody is accepted between
// receivers.
bool ReceiverGlue::isCurrentReceiver(const char* ip)
{
    const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice();
    return device && ip && device->mHostIp() == QLatin1String(ip);
}

bool ReceiverGlue::acceptPeer(void*, const char* ip)
{
    return isCurrentReceiver(ip);
}

airplay_raopservice_config_s ReceiverGlue::serviceConfig() const
{
    airplay_raopservice_config_s config;
    config.rtsp_port = options_.rtspPort;
    config.mirror_port = options_.mirrorPort;
    const HardwareAddress hw = ReceiverKeyStore::hardwareAddress();
    // The copy takes its length from the key store's address, so the config's array must be at
    // least that long.
    std::copy(hw.begin(), hw.end(), config.hwaddr.begin());
    config.pem_key = pemKey_;
    return config;
}

void ReceiverGlue::createAndStart()
{
    mServer_ = airplay_raopservice_create(&ifpCallBack_, serviceConfig());
    // The filter goes in between create and start: once the service runs, a peer could connect
    // before the filter was there.
    airplay_raopservice_set_peer_filter(mServer_, &ReceiverGlue::acceptPeer, this);
    airplay_raopservice_start(mServer_);
}

bool ReceiverGlue::startAirPlayRaopServicePack()
{
    // 1. The receiver-screen decoder, without a delegate until a preview opens.
    H264Decoder::Options decoderOptions;
    // The address comes as a string_view, which need not end in a zero byte, so its length is
    // passed along instead of calling isCurrentReceiver.
    decoderOptions.acceptSender = [](std::string_view ip) {
        const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice();
        return device && device->mHostIp() == QLatin1String(ip.data(), qsizetype(ip.size()));
    };
    // A function, not a fixed value, because the receiver can change during the decoder's life:
    // 6,000 ms when the current device reports varsenSafetyVer, otherwise the decoder's own
    // default, also with no device.
    decoderOptions.watchdogInterval = [] {
        const std::shared_ptr<Device> device = DataManage::sharedDataManage().curConnectDevice();
        return device && device->varsenSafetyVer() ? std::chrono::milliseconds(6000) : H264Decoder::kWatchdogInterval;
    };
    h264Decoder_ = std::make_shared<H264Decoder>(std::move(decoderOptions), timing_);
    h264Decoder_->setDelegate(nullptr);

    // 2. The callback record.
    ifpCallBack_.ctx = this;
    ifpCallBack_.on_video_data = &ReceiverGlue::onVideoData;
    ifpCallBack_.on_preview_exit = &ReceiverGlue::onPreviewExit;
    ifpCallBack_.on_audio_init = &ReceiverGlue::onAudioInit;
    ifpCallBack_.on_audio_data = &ReceiverGlue::onAudioData;
    ifpCallBack_.on_audio_stop = &ReceiverGlue::onAudioStop;

    // 3. The service, with its key (made at the first start, readable by the user only).
    const QString keyPath = options_.keyPath.isEmpty() ? ReceiverKeyStore::keyPath() : options_.keyPath;
    pemKey_ = ReceiverKeyStore::loadOrCreatePem(keyPath);
    // An empty key is logged and the start goes on with it, so the return value does not tell of a
    // key failure.
    if (pemKey_.empty())
        QX_LOGE("receiver key {} could not be read or made: the receiver's screen cannot be answered", keyPath);
    createAndStart();

    // 4. The decoder for everyone.
    QuorixGlobal::setH264Decoder(h264Decoder_);

    // 5. One check a second later.
    checkTimer_.start(kCheckDelay, [this] { checkAirPlayServerStatus(); });
    // True means that the service object and its raop part exist. Whether the ports listen is left
    // to the timed check.
    return mServer_ != nullptr && mServer_->raop != nullptr;
}

void ReceiverGlue::setCameraBridge(CameraBridge* bridge)
{
    std::lock_guard lock(bridgeLock_);
    byomManager_ = bridge;
}

bool ReceiverGlue::hasStreamPlayer() const
{
    std::lock_guard lock(playerLock_);
    return streamPlayer_ != nullptr;
}

// Restarts when at least one of the two ports has no listener. A port held by another process
// counts as listened: it is logged and does not cause a restart.
void ReceiverGlue::checkAirPlayServerStatus()
{
    const int pid = int(::getpid());
    QX_LOGI("current pid = {}", pid);
    bool missing = false;
    for (const unsigned short port : {options_.mirrorPort, options_.rtspPort}) {
        const platform::TcpPortListeners listeners = platform::tcpPortListeners(port);
        if (!listeners.listened) {
            QX_LOGI("{} not listen", port);
            missing = true;
        } else if (listeners.byThisProcess) {
            QX_LOGI("{} is current process listened", port);
        } else {
            QX_LOGI("{} isn't current process listened", port);
        }
    }
    if (missing)
        restartAirPlayServer();
}

// Leaves the decoder, the callback record and the key as they are, and starts no new timer, so a
// service that still does not listen afterwards is not restarted again from here.
void ReceiverGlue::restartAirPlayServer()
{
    ++restarts_;
    airplay_raopservice_stop(mServer_);
    airplay_raopservice_destroy(mServer_);
    mServer_ = nullptr;
    createAndStart();
}

// ---- the callbacks, on the library's threads --------------------------------------------------------

void ReceiverGlue::onVideoData(int stream, const unsigned char* data, int length, int flag, void* ctx, const char* ip)
{
    ReceiverGlue* self = glue(ctx);
    if (!self || !ip)
        return;
    // Screen frames go on without an address check here, because the decoder applies acceptSender
    // itself; camera frames have no such step and are checked below.
    if (stream == kVideoStreamScreen) {
        if (self->h264Decoder_)
            self->h264Decoder_->decodeFrameData(data, length, flag, ip);
    } else if (stream == kVideoStreamCamera) {
        if (!isCurrentReceiver(ip))
            return;
        // Held during the whole call into the bridge, so setCameraBridge(nullptr) returns only
        // after a running frame is finished.
        std::lock_guard lock(self->bridgeLock_);
        if (self->byomManager_)
            self->byomManager_->decodeCameraFrame(data, length, flag != 0, QString::fromLatin1(ip));
    }
}

void ReceiverGlue::onPreviewExit(const char*, void* ctx)
{
    ReceiverGlue* self = glue(ctx);
    if (self && self->h264Decoder_)
        self->h264Decoder_->exitPreviewForAbnormalBySelf();
}

void* ReceiverGlue::onAudioInit(void* ctx, void*, int bits, int channels, int rate, const char*, int kind)
{
    ReceiverGlue* self = glue(ctx);
    if (!self)
        return nullptr;
    // PCM is the room microphone: it makes no player and just resets the bridge's resampling.
    // AAC-ELD is the receiver's sound, which gets a new player and has its format remembered.
    if (kind == AUDIO_KIND_PCM) {
        std::lock_guard lock(self->bridgeLock_);
        if (self->byomManager_)
            self->byomManager_->resetResampleValue();
    } else if (kind == AUDIO_KIND_AAC_ELD) {
        self->rememberedRate_ = rate;
        self->rememberedBits_ = bits;
        self->rememberedChannels_ = channels;
        auto player = std::make_shared<QXCAudioStreamPlayer>(rate, QXCAudioStreamPlayer::kFormatLinearPcm,
                                                             QXCAudioStreamPlayer::kFlagsSignedPacked, channels, bits, 1);
        std::lock_guard lock(self->playerLock_);
        self->streamPlayer_ = std::move(player);
    }
    // The same mutex as in the branch above, which is not recursive: that branch's guard must end
    // at its brace before this one locks. For PCM the handle may be null or an earlier player's.
    std::lock_guard lock(self->playerLock_);
    return self->streamPlayer_.get(); // a handle only; the library never looks into it
}

void ReceiverGlue::onAudioData(void* ctx, void*, void*, const char* ip, const void* data, int length, int kind)
{
    ReceiverGlue* self = glue(ctx);
    if (!self || !data || length <= 0)
        return;
    if (kind == AUDIO_KIND_PCM) {
        if (!isCurrentReceiver(ip))
            return;
        // Copies the bytes, so the bridge gets a buffer that does not depend on the library's
        // memory.
        const QByteArray chunk(static_cast<const char*>(data), length);
        {
            std::lock_guard lock(self->bridgeLock_);
            if (self->byomManager_)
                self->byomManager_->sendAudioData(chunk);
        }
        // fetch_add gives the value before the addition: at the 501st chunk it returns 500, 500 +
        // 1 reaches the limit, and the count starts again at 0 with one log line.
        if (self->chunkCount_.fetch_add(1) + 1 >= kChunkLogEvery) {
            self->chunkCount_ = 0;
            QX_CONSOLE("------------receive buffer len = {}", length);
        }
    } else if (kind == AUDIO_KIND_AAC_ELD) {
        // The receiver's sound is not played here: the player made at its start goes at its first packet.
        std::shared_ptr<QXCAudioStreamPlayer> player;
        {
            std::lock_guard lock(self->playerLock_);
            // The move leaves the member null, so later packets find no player. Stopping happens
            // after the lock is released, so other callbacks do not wait for it.
            player = std::move(self->streamPlayer_);
        }
        if (player)
            player->stop();
    }
}

void ReceiverGlue::onAudioStop(void* ctx, void*, void*, const char*, int)
{
    ReceiverGlue* self = glue(ctx);
    if (!self)
        return;
    std::shared_ptr<QXCAudioStreamPlayer> player;
    {
        std::lock_guard lock(self->playerLock_);
        // The local copy keeps the player alive through stop() even if onAudioData lets go of the
        // member meanwhile.
        player = self->streamPlayer_; // kept
    }
    if (player)
        player->stop();
}

} // namespace quorix
