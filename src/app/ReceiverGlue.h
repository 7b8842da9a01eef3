#pragma once
// The glue between the client and its own receiver library: the service started at launch with the
// application's callback record, one check a second later that both ports listen (restarting the
// service once when one does not), and the routing of what the receiver sends: the receiver's
// screen to the process-wide screen decoder, the room camera and microphone to the camera bridge,
// the receiver's sound to the preview sound player.
//
// Only the current receiver may connect (checked at accept), and what reaches the decoder and the
// camera bridge is checked against the current receiver's address again, since a connection may
// outlive a change of receiver. The callbacks run on the library's threads: the player and the
// camera-bridge pointer sit behind locks, and the decoder keeps a decode and its destruction apart.
#include "base/TaskRunner.h"
#include "model/AppComponents.h"
#include "receiver/airplay_raopservice.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorix {

class H264Decoder;
class QXCAudioStreamPlayer;

class ReceiverGlue final : public ReceiverService {
public:
    static constexpr std::chrono::milliseconds kCheckDelay{1000};
    static constexpr int kChunkLogEvery = 501;

    struct Options {
        unsigned short rtspPort = airplay::RAOP_DEFAULT_PORT;
        unsigned short mirrorPort = airplay::RAOP_DEFAULT_MIRROR_PORT;
        QString keyPath; // empty: the configured path
    };

    ReceiverGlue() : ReceiverGlue(Options{}, Timing::main()) {}
    ReceiverGlue(Options options, Timing timing);
    ~ReceiverGlue() override;

    void clearRememberedAudioFormat() override;
    bool startAirPlayRaopServicePack() override;
    void setCameraBridge(CameraBridge* bridge) override;

    void checkAirPlayServerStatus();
    void restartAirPlayServer();

    std::shared_ptr<H264Decoder> h264Decoder() const { return h264Decoder_; }
    airplay::airplay_raopservice_s* mServer() const { return mServer_; }
    bool hasStreamPlayer() const;
    int restarts() const { return restarts_; }

private:
    static void onVideoData(int stream, const unsigned char* data, int length, int flag, void* ctx, const char* ip);
    static void onPreviewExit(const char* ip, void* ctx);
    static void* onAudioInit(void* ctx, void* context2, int bits, int channels, int rate, const char* ip, int kind);
    static void onAudioData(void* ctx, void* context2, void* session, const char* ip, const void* data, int length,
                            int kind);
    static void onAudioStop(void* ctx, void* context2, void* session, const char* ip, int kind);
    static bool acceptPeer(void* ctx, const char* ip);
    static bool isCurrentReceiver(const char* ip);

    airplay::airplay_raopservice_config_s serviceConfig() const;
    void createAndStart();

    Options options_;
    Timing timing_;
    Timer checkTimer_;
    airplay::_tag_IFPCallBack ifpCallBack_;
    airplay::airplay_raopservice_s* mServer_ = nullptr;
    std::shared_ptr<H264Decoder> h264Decoder_;
    std::string pemKey_;
    int restarts_ = 0;

    mutable std::mutex playerLock_;
    std::shared_ptr<QXCAudioStreamPlayer> streamPlayer_;
    std::mutex bridgeLock_;
    CameraBridge* byomManager_ = nullptr;
    std::atomic<int> chunkCount_{0};
    // The remembered format of the receiver's sound (0: 44,100 Hz, 16 bits, 2 channels).
    std::atomic<int32_t> rememberedRate_{0}, rememberedBits_{0}, rememberedChannels_{0};
};

} // namespace quorix
