/*
 * Carries sound both ways between PulseAudio and UDP. start() checks the options, loads the
 * missing devices, binds the microphone socket and only then starts one thread per direction. Each
 * thread opens its own PulseAudio stream and copies until stopping_ is set or its stream fails.
 * stop() sets that flag, joins the threads and then unloads the modules, so no thread is still
 * using a device when it goes. The threads only read options_, and loadedModules_ belongs to
 * whoever calls start() and stop().
 */
#include "DazaZavazBridge.h"

#include "platform/linux/PulseConnection.h"
#include "platform/linux/PulsePcmStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace quorix::tools {

using platform::PulseConnection;
using platform::PulsePcmStream;

namespace {

// The host must be a dotted IPv4 address, since inet_pton() looks up no names. The port is stored
// in network byte order.
sockaddr_in addressOf(const QByteArray& host, uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.constData(), &a.sin_addr);
    return a;
}

} // namespace

DazaZavazBridge::DazaZavazBridge(DazaZavazOptions options)
    : options_(std::move(options))
{
}

// A std::thread destroyed while still joinable ends the process, so the destructor has to join.
// After an earlier stop() this call finds no thread and no module and does nothing.
DazaZavazBridge::~DazaZavazBridge() { stop(); }

// On failure, modules already loaded stay in loadedModules_, and stop() or the destructor unloads
// them. The connection is closed on return; loaded modules belong to the server and stay.
bool DazaZavazBridge::ensureDevices(QString* error)
{
    auto c = PulseConnection::open();
    if (!c) {
        *error = QStringLiteral("no PulseAudio server");
        return false;
    }
    const auto sinks = c->sinks();
    if (!sinks) {
        *error = QStringLiteral("cannot list the PulseAudio sinks");
        return false;
    }
    const auto hasSink = [&](const char* name) {
        for (const auto& s : *sinks)
            if (s.name == name)
                return true;
        return false;
    };
    struct Module {
        bool wanted;
        QByteArray name, arguments;
    };
    // The leading space separates this from the argument before it. Two channels of 4-byte floats
    // make the 8 bytes of kFrameBytes.
    const QByteArray format = " format=float32le rate=44100 channels=2";
    // Each wanted flag is worked out here, before anything is loaded, so the microphone sink and
    // its source are loaded together or not at all. The sink has to come first, because the source
    // names its monitor as master.
    const Module modules[] = {
        {!hasSink(kSinkName), "module-null-sink",
         QByteArray("sink_name=") + kSinkName + " sink_properties=device.description=" + kSinkName + format},
        {options_.microphonePort != 0 && !hasSink(kMicrophoneSinkName), "module-null-sink",
         QByteArray("sink_name=") + kMicrophoneSinkName + " sink_properties=device.description=" + kMicrophoneSinkName
             + format},
        {options_.microphonePort != 0 && !hasSink(kMicrophoneSinkName), "module-remap-source",
         QByteArray("master=") + kMicrophoneSinkName + ".monitor source_name=" + kMicrophoneSourceName
             + " source_properties=device.description=" + kMicrophoneSourceName},
    };
    for (const auto& m : modules) {
        if (!m.wanted)
            continue;
        const auto index = c->loadModule(m.name, m.arguments);
        if (!index) {
            *error = QStringLiteral("PulseAudio refused %1 %2").arg(QString::fromUtf8(m.name), QString::fromUtf8(m.arguments));
            return false;
        }
        // Noted at once, so that a refusal of the next module still leaves this one to be
        // unloaded.
        loadedModules_.push_back(*index);
    }
    return true;
}

bool DazaZavazBridge::start(QString* error)
{
    // Cleared so that the bridge can be started again after a stop().
    stopping_ = false;
    // 1760 passes as 220 frames of 8 bytes; 1764 leaves 4 over and is refused, as is 0. The upper
    // limit stays below the 65,507 bytes an IPv4 UDP datagram can carry.
    if (options_.datagramBytes < kFrameBytes || options_.datagramBytes % kFrameBytes != 0 || options_.datagramBytes > 65000) {
        *error = QStringLiteral("the datagram size must be a whole number of 8-byte frames");
        return false;
    }
    if (!ensureDevices(error))
        return false;

    // Opened here and not in the thread, so that a port already in use is reported to the caller.
    // -1 means no microphone direction.
    int micSocket = -1;
    if (options_.microphonePort != 0) {
        micSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = addressOf(options_.host, options_.microphonePort);
        const timeval tick {0, 200000}; // lets the thread see a stop
        setsockopt(micSocket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        if (micSocket < 0 || ::bind(micSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            *error = QStringLiteral("cannot listen on %1:%2").arg(QString::fromUtf8(options_.host)).arg(options_.microphonePort);
            if (micSocket >= 0)
                ::close(micSocket);
            return false;
        }
    }
    // Nothing after this point returns false, so a failed start() leaves no thread running.
    soundThread_ = std::thread([this] { sendSound(); });
    // The thread takes over the socket, and receiveMicrophone() closes it.
    if (micSocket >= 0)
        microphoneThread_ = std::thread([this, micSocket] { receiveMicrophone(micSocket); });
    return true;
}

void DazaZavazBridge::stop()
{
    stopping_ = true;
    if (soundThread_.joinable())
        soundThread_.join();
    if (microphoneThread_.joinable())
        microphoneThread_.join();
    if (loadedModules_.empty())
        return;
    if (auto c = PulseConnection::open()) {
        // Loaded last, unloaded first: the microphone source before the sink it reads.
        for (auto it = loadedModules_.rbegin(); it != loadedModules_.rend(); ++it)
            c->unloadModule(*it);
    }
    // Cleared even if the server could not be reached, so a second stop() does not try the same
    // indexes again.
    loadedModules_.clear();
}

// Runs on soundThread_. There is no timer: the recording sets the pace, and 220 frames at 44,100
// Hz are about 5 ms, or some 200 datagrams a second. start() has already returned by then, so
// errors go to standard error and end this direction only.
void DazaZavazBridge::sendSound()
{
    QString error;
    auto in = PulsePcmStream::open(PulsePcmStream::Direction::Record, QByteArray(kSinkName) + ".monitor",
                                   "DazaZavaz sound to the cast", kRate, kChannels, uint32_t(options_.datagramBytes), &error);
    if (!in) {
        std::fprintf(stderr, "dazazavaz: cannot record %s.monitor: %s\n", kSinkName, qPrintable(error));
        return;
    }
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = addressOf(options_.host, options_.pcmPort);
    QByteArray buffer(options_.datagramBytes, '\0');
    while (!stopping_) {
        if (!in->read(buffer.data(), size_t(buffer.size()), &error)) {
            std::fprintf(stderr, "dazazavaz: recording stopped: %s\n", qPrintable(error));
            break;
        }
        // Nobody listening (no cast) is normal: the datagram is simply lost.
        ::sendto(out, buffer.constData(), size_t(buffer.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ::close(out);
}

// Runs on microphoneThread_ and owns the socket, which each way out closes.
void DazaZavazBridge::receiveMicrophone(int socket)
{
    QString error;
    auto out = PulsePcmStream::open(PulsePcmStream::Direction::Playback, kMicrophoneSinkName, "room microphone",
                                    kRate, kChannels, uint32_t(options_.datagramBytes), &error);
    if (!out) {
        std::fprintf(stderr, "dazazavaz: cannot play into %s: %s\n", kMicrophoneSinkName, qPrintable(error));
        ::close(socket);
        return;
    }
    // Larger than any UDP payload, so recv() never cuts a datagram short.
    QByteArray buffer(65536, '\0');
    while (!stopping_) {
        const ssize_t n = ::recv(socket, buffer.data(), size_t(buffer.size()), 0);
        if (n <= 0)
            continue; // the stop tick, or an empty datagram
        // 1763 bytes give 220 frames, 1760 bytes, and the last 3 are lost. Fewer than 8 bytes give
        // 0 and nothing is written.
        const size_t whole = size_t(n) / kFrameBytes * kFrameBytes; // a torn frame is dropped
        if (whole > 0 && !out->write(buffer.constData(), whole, &error)) {
            std::fprintf(stderr, "dazazavaz: playback stopped: %s\n", qPrintable(error));
            break;
        }
    }
    ::close(socket);
}

} // namespace quorix::tools
