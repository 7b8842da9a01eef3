#pragma once
// A PulseAudio daemon of the test's own: started with only the modules the test names plus a
// native-protocol socket in a fresh folder, without D-Bus, shared memory or autospawn, and made the
// process's sound server (PULSE_SERVER). Works as root (CI) and as a user. Stopped on destruction.
//
// With QUORIX_TEST_SOUND_SERVER=pipewire-pulse in the environment the server is PipeWire's
// PulseAudio server instead (pipewire with wireplumber and pipewire-pulse, Debian 12 GNOME's sound
// stack, on a private bus and runtime folder), the script's commands given to it through pactl.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quorix::test {

class PipeWireDaemon;

class PulseAudioDaemon {
public:
    // `script` holds the daemon's start-up commands, e.g. "load-module module-null-sink sink_name=A".
    explicit PulseAudioDaemon(const QStringList& script);
    ~PulseAudioDaemon();

    // True once the daemon answers; why not otherwise.
    bool isRunning() const { return running_; }
    const QString& failure() const { return failure_; }
    QString server() const { return QStringLiteral("unix:") + socketPath_; }

    // Runs `pactl` against this daemon; its standard output, trimmed.
    QByteArray pactl(const QStringList& arguments) const;
    // The environment for a child process that should use this daemon.
    QProcessEnvironment environment() const;

    static bool available();
    // True when the tests run against pipewire-pulse (QUORIX_TEST_SOUND_SERVER).
    static bool isPipeWire();

private:
    void startPipeWire(const QStringList& script);

    QTemporaryDir dir_;
    QString socketPath_;
    QProcess process_;
    std::unique_ptr<PipeWireDaemon> pipewire_;
    bool running_ = false;
    QString failure_;
};

} // namespace quorix::test
