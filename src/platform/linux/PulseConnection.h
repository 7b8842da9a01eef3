#pragma once
// One short synchronous exchange with the PulseAudio server: connect, ask, wait for the answer
// with a deadline, disconnect. Used by the output devices and by the virtual driver's set-up.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_operation;

namespace quorix::platform {

struct PulseSink {
    uint32_t index = 0;
    QByteArray name;
    QByteArray description;
    QByteArray monitorSource;
    uint8_t channels = 0;
    float volume = 0; // average of the channels, 1.0 = normal
    bool muted = false;
};

class PulseConnection {
public:
    static constexpr int kDefaultTimeoutMs = 2000;

    // Connected to the server (never spawning one), or none with a log line.
    static std::unique_ptr<PulseConnection> open(int timeoutMs = kDefaultTimeoutMs);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    std::optional<std::vector<PulseSink>> sinks();
    std::optional<QByteArray> defaultSinkName();
    // Whether the server has a source of this name; none when it could not be asked.
    std::optional<bool> hasSource(const QByteArray& name);
    bool setDefaultSink(const QByteArray& name);
    bool setSinkVolume(uint32_t index, uint8_t channels, float volume);
    bool setSinkMute(uint32_t index, bool mute);
    // Loads a module; its index, or none when the server refused.
    std::optional<uint32_t> loadModule(const QByteArray& name, const QByteArray& arguments);
    bool unloadModule(uint32_t index);

private:
    PulseConnection() = default;
    // Runs the main loop until `*done` or the deadline; false on time-out or a failed context.
    bool waitFor(const bool* done);
    // Waits for an operation to finish; false on time-out or failure.
    bool complete(pa_operation* op, const bool* done);

    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    int timeoutMs_ = kDefaultTimeoutMs;
};

} // namespace quorix::platform
