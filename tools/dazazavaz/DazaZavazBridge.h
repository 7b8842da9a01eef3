#pragma once
// The virtual audio driver "DazaZavaz" over PulseAudio.
//
// Sound out: a null sink named "DazaZavaz" is the output the client switches to while casting; its
// monitor is recorded as 32-bit float stereo at 44,100 Hz and sent, 220 frames (1,760 bytes) per
// datagram, to UDP 127.0.0.1:51066, where the cast's audio path listens.
//
// Room microphone in: PCM of the same format arriving on UDP 127.0.0.1:51065 is played into a null
// sink "DazaZavazMic", whose monitor is offered as the input device "DazaZavazMicrophone".
//
// Sinks and sources that are already there are used as they are; those the bridge loads it
// unloads again when it stops. Both UDP ends stay on the loopback address.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorix::tools {

struct DazaZavazOptions {
    QByteArray host = "127.0.0.1";
    uint16_t pcmPort = 51066;       // where the driver's sound goes
    uint16_t microphonePort = 51065; // where the room microphone's sound comes from; 0 = none
    int datagramBytes = 1760;
};

class DazaZavazBridge {
public:
    static constexpr const char* kSinkName = "DazaZavaz";
    static constexpr const char* kMicrophoneSinkName = "DazaZavazMic";
    static constexpr const char* kMicrophoneSourceName = "DazaZavazMicrophone";
    static constexpr uint32_t kRate = 44100;
    static constexpr uint8_t kChannels = 2;
    static constexpr int kFrameBytes = 8;

    explicit DazaZavazBridge(DazaZavazOptions options);
    ~DazaZavazBridge();

    // Sets up the devices and starts both directions; false with `error` set when it could not.
    bool start(QString* error);
    // Stops both directions and unloads what start() loaded.
    void stop();

private:
    bool ensureDevices(QString* error);
    void sendSound();
    void receiveMicrophone(int socket);

    DazaZavazOptions options_;
    std::vector<uint32_t> loadedModules_;
    std::atomic<bool> stopping_{false};
    std::thread soundThread_;
    std::thread microphoneThread_;
};

} // namespace quorix::tools
