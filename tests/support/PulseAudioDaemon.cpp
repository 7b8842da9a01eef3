/*
 * Starts a sound server for a test and points the process at it, by one of two paths that
 * isPipeWire() chooses. The PulseAudio path writes the script to a file that the daemon runs at
 * its start; the PipeWire path brings up a PipeWireDaemon and passes the script line by line to
 * pactl. Both fill socketPath_ before the first pactl call, because environment() builds
 * PULSE_SERVER from it, and both change this process's own environment only after the server has
 * answered.
 */
#include "PulseAudioDaemon.h"
#include "EndsWithTest.h"
#include "FakeScreenCastPortal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace quorix::test {

bool PulseAudioDaemon::isPipeWire()
{
    return qgetenv("QUORIX_TEST_SOUND_SERVER") == "pipewire-pulse";
}

bool PulseAudioDaemon::available()
{
    if (isPipeWire())
        return PipeWireDaemon::available(true)
               && !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

QProcessEnvironment PulseAudioDaemon::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("PULSE_SERVER"), server());
    // A set address keeps D-Bus clients from looking for the user's own bus, and this one names no
    // transport they could connect through.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

PulseAudioDaemon::PulseAudioDaemon(const QStringList& script)
{
    if (!available()) {
        failure_ = isPipeWire() ? QStringLiteral("pipewire, wireplumber, pipewire-pulse or pactl is not installed")
                                : QStringLiteral("pulseaudio or pactl is not installed");
        return;
    }
    for (const char* sub : {"run", "config", "state"})
        QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
    if (isPipeWire()) {
        startPipeWire(script);
        return;
    }
    socketPath_ = dir_.path() + QStringLiteral("/native");
    const QString scriptPath = dir_.path() + QStringLiteral("/daemon.pa");
    QFile file(scriptPath);
    file.open(QIODevice::WriteOnly);
    for (const auto& line : script)
        file.write(line.toUtf8() + '\n');
    // Written last, so the socket appears after the script's commands have been run and a client
    // that connects finds the test's modules loaded. Anonymous access spares clients the
    // authentication cookie.
    file.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n").arg(socketPath_).toUtf8());
    file.close();

    process_.setProcessEnvironment(environment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Root is fine without --system: the daemon only warns. No idle exit, no pid file, no shared
    // memory (a test daemon may outlive nothing), no real-time scheduling.
    endsWithTest(process_);
    process_.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--disable-shm=yes"), QStringLiteral("--realtime=no"),
                    QStringLiteral("--high-priority=no"), QStringLiteral("--log-level=error"),
                    QStringLiteral("--log-target=stderr"), QStringLiteral("-F"), scriptPath});
    if (!process_.waitForStarted(5000)) {
        failure_ = QStringLiteral("pulseaudio did not start: ") + process_.errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // The 10 s are checked between tries only: a pactl begun at 9.9 s may take its own 5 s, plus 1
    // s after the kill, and so end near 16 s. Looking for the socket file first spares starting
    // pactl before there is anything to reach.
    while (timer.elapsed() < 10000 && process_.state() == QProcess::Running) {
        if (QFile::exists(socketPath_) && !pactl({QStringLiteral("info")}).isEmpty()) {
            running_ = true;
            break;
        }
        QThread::msleep(20);
    }
    if (!running_) {
        failure_ = QStringLiteral("pulseaudio did not answer");
        return;
    }
    // Later sound clients in this process, and children that inherit its environment, now reach
    // this daemon. A failed start returns earlier and leaves both variables as they were.
    qputenv("PULSE_SERVER", server().toUtf8());
    qputenv("PULSE_RUNTIME_PATH", (dir_.path() + QStringLiteral("/run")).toUtf8());
}

void PulseAudioDaemon::startPipeWire(const QStringList& script)
{
    pipewire_ = std::make_unique<PipeWireDaemon>(true);
    if (!pipewire_->isRunning()) {
        failure_ = pipewire_->failure();
        return;
    }
    // Must come before the first pactl call, which finds the server through this path.
    socketPath_ = pipewire_->pulseSocket();
    QElapsedTimer timer;
    timer.start();
    // Running out of time is not reported here; a refused script line or the last check below does
    // that.
    while (timer.elapsed() < 10000 && pactl({QStringLiteral("info")}).isEmpty())
        QThread::msleep(20);
    // The script's commands are pactl's (load-module, set-default-sink, ...); none quotes a value.
    for (const QString& line : script) {
        // Each line is one pactl run, waited for before the next, so a later line can name what an
        // earlier one made. "load-module module-null-sink sink_name=A" splits into three
        // arguments.
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("pactl"), line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        // waitForFinished also returns false when pactl could not be started, so that counts as a
        // refusal too.
        if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            failure_ = QStringLiteral("pipewire-pulse refused \"%1\": %2").arg(line, QString::fromUtf8(p.readAllStandardError()));
            return;
        }
    }
    running_ = !pactl({QStringLiteral("info")}).isEmpty();
    if (!running_) {
        failure_ = QStringLiteral("pipewire-pulse did not answer");
        return;
    }
    qputenv("PULSE_SERVER", server().toUtf8());
    qputenv("PULSE_RUNTIME_PATH", (dir_.path() + QStringLiteral("/run")).toUtf8());
}

PulseAudioDaemon::~PulseAudioDaemon()
{
    endChild(process_, 3000);
    pipewire_.reset();
}

// Empty output stands for a timeout, a pactl that could not start, or a command that printed
// nothing; the exit code is not looked at. The start-up loops take an empty answer to "info" as a
// server that is not ready.
QByteArray PulseAudioDaemon::pactl(const QStringList& arguments) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("pactl"), arguments);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return p.readAllStandardOutput().trimmed();
}

} // namespace quorix::test
