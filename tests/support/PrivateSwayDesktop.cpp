/*
 * Runs a headless sway session with its own bus, PipeWire and desktop portal, all in one temporary
 * runtime folder and as the ordinary user. The constructor blocks while bringUp() starts the parts
 * in order of dependence: bus, sway and PipeWire, portal back ends, then the portal front end.
 * Each stage waits for a sign of readiness, such as a file or a bus name, before the next relies
 * on it. The first failure stops the sequence and leaves its reason in failure_, with the log ends
 * added. The destructor takes down whatever was started, and environment() gives a client the
 * variables it needs to join the session.
 */
#include "PrivateSwayDesktop.h"

#include "EndsWithTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdlib>

namespace quorix::test {
namespace {

const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString kBackend = QStringLiteral(QUORIX_LAB_WLR_PORTAL);
// wlroots gives this name to its first headless output. The sway and screen-cast settings both use
// it and must agree.
const QString kOutput = QStringLiteral("HEADLESS-1");

// The count is compared in UTF-8 bytes, not in characters, since bytes are what write() reports.
bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
}

// What every program of the lab starts with: nothing of the test's own session (its display, its
// bus, its runtime folder), its own folders in the runtime folder.
QProcessEnvironment baseEnvironment(const QString& runtimeDir)
{
    // A default-constructed environment is empty, so a program sees only what is inserted here or
    // added by the caller. PATH alone is taken over from the test.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("HOME"), runtimeDir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDir + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), runtimeDir + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), runtimeDir + QStringLiteral("/home/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), runtimeDir + QStringLiteral("/home/.cache"));
    return env;
}

} // namespace

// An empty result means that everything was found. The front end is checked by its full path
// because libexec folders are not normally on PATH. The back end has its own message, reached only
// when the rest is installed.
QString PrivateSwayDesktop::missing()
{
    QStringList absent;
    for (const char* program : {"sway", "Xwayland", "dbus-daemon", "gdbus", "pipewire", "wireplumber", "setpriv"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            absent << QString::fromLatin1(program);
    if (!QFileInfo(kFrontend).isExecutable())
        absent << kFrontend;
    if (!absent.isEmpty())
        return QStringLiteral("not installed: %1 (scripts/setup.sh installs them)").arg(absent.join(QStringLiteral(", ")));
    if (!QFileInfo(kBackend).isExecutable())
        return QStringLiteral("the lab's xdg-desktop-portal-wlr is not built at %1 (scripts/setup.sh builds it)").arg(kBackend);
    return {};
}

PrivateSwayDesktop::PrivateSwayDesktop(Options options)
{
    QElapsedTimer clock;
    clock.start();
    // Failure does not throw. The object still exists, so its destructor later ends the parts that
    // did start. The time is taken in either case.
    running_ = bringUp(options);
    startSeconds_ = double(clock.nsecsElapsed()) / 1e9;
    if (!running_)
        failure_ += QStringLiteral("\n") + logs();
}

// Returns at the first step that fails, with failure_ set, and leaves the cleaning up to the
// destructor.
bool PrivateSwayDesktop::bringUp(const Options& options)
{
    failure_ = missing();
    if (!failure_.isEmpty())
        return false;
    user_ = ordinaryUser(&failure_);
    if (!user_)
        return false;
    // A runtime folder as a login's: the user's own, mode 0700.
    QByteArray folder = QDir::tempPath().toLocal8Bit() + "/quorix-sway-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the path may be read from the
    // buffer only after this call. The folder is created with mode 0700.
    if (!::mkdtemp(folder.data())) {
        failure_ = QStringLiteral("no runtime folder");
        return false;
    }
    runtimeDir_ = QString::fromLocal8Bit(folder);
    // session.sh writes a .part file and renames it to this name, so once the path exists its
    // content is complete.
    const QString sessionFile = runtimeDir_ + QStringLiteral("/session");
    // With type none the back end takes the configured output without asking. For a refusal it
    // runs /bin/true as the chooser, which prints no output name, so nothing is chosen.
    QString chooser = QStringLiteral("chooser_type=none\n");
    if (options.refuseInChooser)
        chooser = QStringLiteral("chooser_type=simple\nchooser_cmd=/bin/true\n");
    // The chain stops at the first file that cannot be written. Only one portal description is
    // written at a time: with remoteDesktop set, quorixlab.portal offers both ScreenCast and
    // RemoteDesktop, and wlr.portal is left out so that the front end does not find two back ends
    // for ScreenCast.
    const bool written =
        QDir(runtimeDir_).mkpath(QStringLiteral("home/.config")) && QDir(runtimeDir_).mkpath(QStringLiteral("portals"))
        && writeFile(runtimeDir_ + QStringLiteral("/sway.conf"),
                     QStringLiteral("output %1 resolution 1920x1080 position 0 0\n"
                                    "xwayland enable\n"
                                    "default_border none\n"
                                    "default_floating_border none\n"
                                    "exec sh %2/session.sh\n")
                         .arg(kOutput, runtimeDir_))
        // Tells the session's names once sway runs its start-up commands.
        && writeFile(runtimeDir_ + QStringLiteral("/session.sh"),
                     QStringLiteral("printf '%s %s\\n' \"$WAYLAND_DISPLAY\" \"$DISPLAY\" > %1.part && mv %1.part %1\n")
                         .arg(sessionFile))
        && writeFile(runtimeDir_ + QStringLiteral("/xdpw.conf"),
                     QStringLiteral("[screencast]\noutput_name=%1\n%2").arg(kOutput, chooser))
        && (!options.screenCastBackend || options.remoteDesktop
            || writeFile(runtimeDir_ + QStringLiteral("/portals/wlr.portal"),
                         QStringLiteral("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
                                        "Interfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=sway\n")))
        && (!options.remoteDesktop
            || writeFile(runtimeDir_ + QStringLiteral("/portals/quorixlab.portal"),
                         QStringLiteral("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.quorixlab\n"
                                        "Interfaces=org.freedesktop.impl.portal.ScreenCast;"
                                        "org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=sway\n")));
    // The hand-over follows the last file written as root and precedes the first program, since
    // the programs run as the user and need to write in this folder.
    if (!written || !giveToOrdinaryUser(runtimeDir_, *user_)) {
        failure_ = QStringLiteral("the runtime folder %1 could not be prepared").arg(runtimeDir_);
        return false;
    }

    // The bus comes first because the other parts are given its address.
    bus_ = std::make_unique<PrivateSessionBus>(runtimeDir_, *user_);
    if (!bus_->isRunning()) {
        failure_ = QStringLiteral("the session bus did not start");
        return false;
    }
    QProcessEnvironment env = baseEnvironment(runtimeDir_);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());

    // sway comes up while PipeWire does.
    QProcessEnvironment swayEnv = env;
    // These wlroots settings let sway run on a machine with no screen, input device or GPU:
    // headless output, no wait for input devices, and software rendering with pixman.
    swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    swayEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    swayEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    // Both streams go to one file, under the name that logs() looks for.
    sway_.setStandardOutputFile(runtimeDir_ + QStringLiteral("/sway.log"));
    sway_.setStandardErrorFile(runtimeDir_ + QStringLiteral("/sway.log"), QIODevice::Append);
    start(sway_, QStringLiteral("sway"), {QStringLiteral("-c"), runtimeDir_ + QStringLiteral("/sway.conf")}, swayEnv);

    pipewire_ = std::make_unique<PipeWireDaemon>(runtimeDir_, bus_->address(), *user_);
    if (!pipewire_->isRunning()) {
        failure_ = pipewire_->failure();
        return false;
    }
    // The wait covers sway's own start as well as the script, since the file is written by a
    // command in sway's configuration.
    if (!waitForPath(sessionFile, 10000)) {
        failure_ = QStringLiteral("sway did not run its start-up commands in 10 s");
        return false;
    }
    QFile session(sessionFile);
    // "wayland-1 :0" and a newline split into "wayland-1" and ":0" with the newline, which
    // trimmed() removes. If either name is empty, the second value comes out empty and the check
    // below fails.
    const QStringList names = session.open(QIODevice::ReadOnly)
                                  ? QString::fromUtf8(session.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                  : QStringList();
    waylandDisplay_ = names.value(0).trimmed();
    xDisplay_ = names.value(1).trimmed();
    if (waylandDisplay_.isEmpty() || xDisplay_.isEmpty()) {
        failure_ = QStringLiteral("sway did not name its Wayland socket and XWayland's display");
        return false;
    }

    // The back end first: the portal looks at the back ends it finds when it starts.
    if ((options.screenCastBackend || options.remoteDesktop) && !startBackend(env))
        return false;
    // This service forwards to the wlr back end, which is therefore started first, even when
    // screenCastBackend is off.
    if (options.remoteDesktop && !startRemoteDesktop(env))
        return false;
    QProcessEnvironment portalEnv = env;
    // The desktop name has to match UseIn=sway in the portal descriptions, and the folder variable
    // points the front end at the lab's descriptions instead of the system's.
    portalEnv.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    portalEnv.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), runtimeDir_ + QStringLiteral("/portals"));
    return startBusService(portal_, kFrontend, {QStringLiteral("--verbose")}, portalEnv, QStringLiteral("portal"),
                           QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("xdg-desktop-portal"));
}

bool PrivateSwayDesktop::startBackend(const QProcessEnvironment& env)
{
    return startBusService(backend_, kBackend,
                           {QStringLiteral("-l"), QStringLiteral("INFO"), QStringLiteral("-c"),
                            runtimeDir_ + QStringLiteral("/xdpw.conf")},
                           env, QStringLiteral("xdpw"), QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"),
                           QStringLiteral("xdg-desktop-portal-wlr"));
}

bool PrivateSwayDesktop::startRemoteDesktop(const QProcessEnvironment& env)
{
    // The size repeats the output resolution written to sway.conf; change the two together.
    return startBusService(remoteDesktop_, QStringLiteral(QUORIX_LAB_REMOTE_DESKTOP),
                           {QStringLiteral("--forward"), QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"),
                            QStringLiteral("--size"), QStringLiteral("1920x1080")},
                           env, QStringLiteral("remote-desktop"),
                           QStringLiteral("org.freedesktop.impl.portal.desktop.quorixlab"),
                           QStringLiteral("the lab's remote desktop"));
}

// Counts a service as started once its name is on the bus, not when the process exists. The
// environment is taken by value, so the Wayland socket added here does not reach the caller's
// copy. That socket is known only after sway has reported it, so this must not be called earlier.
bool PrivateSwayDesktop::startBusService(QProcess& process, const QString& program, const QStringList& arguments,
                                         QProcessEnvironment env, const QString& logName, const QString& busName,
                                         const QString& what)
{
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
    const QString logFile = runtimeDir_ + QLatin1Char('/') + logName + QStringLiteral(".log");
    process.setStandardOutputFile(logFile);
    process.setStandardErrorFile(logFile, QIODevice::Append);
    start(process, program, arguments, env);
    if (!waitForBusName(busName, 5000)) {
        failure_ = QStringLiteral("%1 did not take its bus name in 5 s").arg(what);
        return false;
    }
    return true;
}

bool PrivateSwayDesktop::waitForBusName(const QString& name, int timeoutMs)
{
    QProcess wait;
    wait.setProcessChannelMode(QProcess::MergedChannels);
    // gdbus takes whole seconds, so the time is rounded up: 5000 ms gives 5, 5001 ms gives 6.
    // Rounding down would turn 500 ms into 0, which gdbus treats as no limit.
    start(wait, QStringLiteral("gdbus"),
          {QStringLiteral("wait"), QStringLiteral("--address"), bus_->address(), QStringLiteral("--timeout"),
           QString::number((timeoutMs + 999) / 1000), name},
          baseEnvironment(runtimeDir_));
    // Two extra seconds let gdbus reach its own limit and report it first. The exit code means
    // something only after a normal exit, hence both checks.
    return wait.waitForFinished(timeoutMs + 2000) && wait.exitStatus() == QProcess::NormalExit && wait.exitCode() == 0;
}

PrivateSwayDesktop::~PrivateSwayDesktop()
{
    // The front end goes first and the compositor last, so that each part ends before the ones it
    // depends on. PipeWire and then the bus follow, and the folder with their sockets and logs
    // goes at the end.
    for (QProcess* p : {&portal_, &remoteDesktop_, &backend_, &sway_})
        endChild(*p, 3000);
    pipewire_.reset();
    bus_.reset();
    // An empty path would make QDir mean the current directory, and the removal would delete that.
    // It is empty when bringUp() stopped before making the folder.
    if (!runtimeDir_.isEmpty())
        QDir(runtimeDir_).removeRecursively();
}

QProcessEnvironment PrivateSwayDesktop::environment(bool underXWayland) const
{
    QProcessEnvironment env = baseEnvironment(runtimeDir_);
    if (bus_)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
    // An XWayland client gets the X display but no WAYLAND_DISPLAY, so it has no Wayland socket
    // named to it. The other branch likewise leaves DISPLAY out.
    if (underXWayland) {
        env.insert(QStringLiteral("DISPLAY"), xDisplay_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    return env;
}

void PrivateSwayDesktop::start(QProcess& process, const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment) const
{
    endsWithTest(process);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(runtimeDir_);
    process.setProgram(program);
    process.setArguments(arguments);
    // Must come after the program and arguments are set, because it wraps them in a new command
    // line.
    if (user_)
        runAsOrdinaryUser(process, *user_);
    // Does not wait for the program to come up; callers watch for their own sign of readiness.
    process.start();
}

QString PrivateSwayDesktop::log(const QString& name) const
{
    QFile file(runtimeDir_ + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    // Only the last 4000 bytes are kept, enough for the end of a log without flooding the test's
    // message.
    return QString::fromUtf8(text.right(4000));
}

QString PrivateSwayDesktop::logs() const
{
    QString out;
    // A log that is absent or empty is left out, so the message shows only the parts that got far
    // enough to write something.
    for (const char* name : {"sway.log", "xdpw.log", "remote-desktop.log", "portal.log"})
        if (const QString text = log(QString::fromLatin1(name)); !text.isEmpty())
            out += QStringLiteral("--- %1 (end)\n%2\n").arg(QString::fromLatin1(name), text);
    return out;
}

} // namespace quorix::test
