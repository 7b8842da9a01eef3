/*
 * Runs a D-Bus session bus and a PipeWire stack as child processes, either in a temporary folder
 * of their own or in a caller's folder as an ordinary user. Each class has two constructors that
 * lead to one start(), where a null user means the process's own account. The bus comes first,
 * since its address goes into the environment of the PipeWire programs; these then start in the
 * order in which they depend on each other. A step that fails ends the start early, and what was
 * already started is ended by the destructors.
 */
#include "SessionDaemons.h"
#include "EndsWithTest.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace quorix::test {

// Looks once even with a timeout of 0, and once more after the deadline, so a path that appears
// during the last sleep still counts. A negative timeout waits without end.
bool waitForPath(const QString& path, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!QFile::exists(path) && !deadline.hasExpired())
        QThread::msleep(10);
    return QFile::exists(path);
}

PrivateSessionBus::PrivateSessionBus()
{
    dir_.emplace();
    start(dir_->path(), nullptr);
}

// The folder stays the caller's: dir_ is left empty, so nothing here deletes it. It must exist
// already, as the configuration is written into it.
PrivateSessionBus::PrivateSessionBus(const QString& folder, const OrdinaryUser& user)
{
    start(folder, &user);
}

void PrivateSessionBus::start(const QString& folder, const OrdinaryUser* user)
{
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // No service folders: a name nobody owns stays unowned.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(folder)
                   .toUtf8());
    // Closed before the daemon starts, so that the whole text is on disk when it is read.
    file.close();
    if (user && !giveToOrdinaryUser(config, *user))
        return;
    endsWithTest(process_);
    process_.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the direct child that the destructor ends. It picks the
    // socket's name inside the folder itself, so the address is known only from what it prints.
    process_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    if (user)
        runAsOrdinaryUser(process_, *user);
    process_.start();
    if (!process_.waitForStarted(5000))
        return;
    QDeadlineTimer deadline(5000);
    QByteArray out;
    // The address may arrive in pieces, so reading goes on until its newline. It stops early at
    // the deadline, or when waitForReadyRead fails because the daemon has ended.
    while (!out.contains('\n') && !deadline.hasExpired() && process_.waitForReadyRead(int(deadline.remainingTime())))
        out += process_.readAllStandardOutput();
    address_ = QString::fromUtf8(out.trimmed());
}

PrivateSessionBus::~PrivateSessionBus()
{
    endChild(process_, 3000);
}

// Qt keeps connections by name and hands back the existing one for a name in use, so separate
// clients need separate names.
QDBusConnection PrivateSessionBus::connect(const QString& name) const
{
    return QDBusConnection::connectToBus(address_, name);
}

bool PipeWireDaemon::available(bool pulse)
{
    return !QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("wireplumber")).isEmpty()
           && (!pulse || !QStandardPaths::findExecutable(QStringLiteral("pipewire-pulse")).isEmpty());
}

PipeWireDaemon::PipeWireDaemon(bool pulse)
{
    if (!available(pulse)) {
        failure_ = pulse ? QStringLiteral("pipewire, wireplumber or pipewire-pulse is not installed")
                         : QStringLiteral("pipewire or wireplumber is not installed");
        return;
    }
    dir_.emplace();
    runtimeDir_ = dir_->path();
    bus_ = std::make_unique<PrivateSessionBus>();
    if (!bus_->isRunning()) {
        failure_ = QStringLiteral("no private session bus");
        return;
    }
    start(bus_->address(), nullptr, pulse);
}

// Makes no bus and no folder: the caller's must both outlast this object.
PipeWireDaemon::PipeWireDaemon(const QString& runtimeDir, const QString& busAddress, const OrdinaryUser& user)
    : runtimeDir_(runtimeDir)
{
    if (!available()) {
        failure_ = QStringLiteral("pipewire or wireplumber is not installed");
        return;
    }
    start(busAddress, &user, false);
}

void PipeWireDaemon::start(const QString& busAddress, const OrdinaryUser* user, bool pulse)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
    env.insert(QStringLiteral("XDG_STATE_HOME"), runtimeDir_ + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDir_ + QStringLiteral("/config"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // An inherited value could lead wireplumber to another PipeWire than the one started here.
    env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    // Otherwise HOME would still be that of the account running the test.
    if (user)
        env.insert(QStringLiteral("HOME"), runtimeDir_);
    const auto launch = [&](QProcess& p, const QString& program) {
        endsWithTest(p);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setProgram(program);
        if (user)
            runAsOrdinaryUser(p, *user);
        p.start();
    };
    launch(pipewire_, QStringLiteral("pipewire"));
    // wireplumber and pipewire-pulse are clients of this socket, so it has to exist before they
    // start.
    if (!waitForPath(runtimeDir_ + QStringLiteral("/pipewire-0"))) {
        failure_ = QStringLiteral("pipewire made no socket in 5 s");
        return;
    }
    launch(wireplumber_, QStringLiteral("wireplumber"));
    if (!wireplumber_.waitForStarted(5000)) {
        failure_ = QStringLiteral("wireplumber did not start");
        return;
    }
    if (pulse) {
        launch(pipewirePulse_, QStringLiteral("pipewire-pulse"));
        if (!waitForPath(pulseSocket())) {
            failure_ = QStringLiteral("pipewire-pulse made no socket in 5 s");
            return;
        }
    }
    running_ = true;
}

PipeWireDaemon::~PipeWireDaemon()
{
    // The reverse of the starting order: the clients go before the server they are connected to.
    for (QProcess* p : {&pipewirePulse_, &wireplumber_, &pipewire_})
        endChild(*p, 3000);
}

// The caller owns the returned descriptor and must close it; -1 means that no connection was made.
int PipeWireDaemon::connectSocket() const
{
    const QByteArray path = (runtimeDir_ + QStringLiteral("/pipewire-0")).toLocal8Bit();
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path is refused too, as its closing zero needs a byte. With Linux's
    // 108 bytes, 107 characters fit and 108 do not. The copy below adds no zero of its own but
    // relies on addr being zeroed.
    if (std::size_t(path.size()) >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace quorix::test
