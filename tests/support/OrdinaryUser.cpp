/*
 * Finds an unprivileged user, starts programs as that user and checks the result in /proc. The
 * first three functions turn on the effective user id: only root has to pick a user, wrap the
 * command or hand over files. A test gets the user from ordinaryUser(), gives it the prepared
 * folders, wraps the process before its start, and can then put the running process id to
 * ordinaryProcessProblem().
 */
#include "OrdinaryUser.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace quorix::test {

std::optional<OrdinaryUser> ordinaryUser(QString* failure)
{
    if (::geteuid() != 0)
        return OrdinaryUser{::getuid(), ::getgid(), QString::fromLocal8Bit(qgetenv("USER"))};
    QProcess pick;
    // With bash -c, the argument after the command text becomes $0, so the script's path needs no
    // quoting inside that text.
    pick.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                        QStringLiteral("source \"$0\" && ou_pick_test_user && echo \"$OU_UID $OU_GID $OU_NAME\""),
                                        QStringLiteral(QUORIX_ORDINARY_USER_SCRIPT)});
    const bool ended = pick.waitForFinished(30000);
    const QStringList words = QString::fromLocal8Bit(pick.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
    bool uidOk = false;
    bool gidOk = false;
    // Output such as "1001 1001 quorix-test" gives three words. value() returns an empty string
    // for a missing word, the conversion then fails, and the check below refuses the answer, as it
    // refuses user id 0.
    const uint uid = words.value(0).toUInt(&uidOk);
    const uint gid = words.value(1).toUInt(&gidOk);
    if (!ended || pick.exitCode() != 0 || words.size() != 3 || !uidOk || !gidOk || uid == 0) {
        if (failure)
            *failure = QStringLiteral("no ordinary user to run the client as: ") + QString::fromLocal8Bit(pick.readAllStandardError());
        return std::nullopt;
    }
    return OrdinaryUser{uid_t(uid), gid_t(gid), words.value(2).trimmed()};
}

void runAsOrdinaryUser(QProcess& process, const OrdinaryUser& user)
{
    if (::geteuid() != 0)
        return;
    // The old program and arguments are read before they are replaced: "sway -c f" becomes
    // "setpriv ... -- sway -c f". The "--" keeps setpriv from taking the program's options as its
    // own.
    QStringList args = {QStringLiteral("--reuid=%1").arg(user.uid), QStringLiteral("--regid=%1").arg(user.gid),
                        QStringLiteral("--init-groups"), QStringLiteral("--inh-caps=-all"),
                        QStringLiteral("--bounding-set=-all"),
                        // The parent-death signal a test's child asked for holds across the change of user.
                        QStringLiteral("--pdeathsig=keep"), QStringLiteral("--"), process.program()};
    args += process.arguments();
    process.setProgram(QStringLiteral("setpriv"));
    process.setArguments(args);
}

bool giveToOrdinaryUser(const QString& path, const OrdinaryUser& user)
{
    if (::geteuid() != 0)
        return true;
    const auto give = [&](const QString& p, bool folder) {
        const QByteArray local = QFile::encodeName(p);
        // lchown changes a symbolic link itself and not the file it leads to.
        return ::lchown(local.constData(), user.uid, user.gid) == 0
               && (!folder || QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    // The top path is treated as a folder, so it must be one: its mode becomes 0700.
    bool ok = give(path, true);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // give() stands before "&& ok" so that one failure does not keep the remaining entries
        // from being handed over. Links to folders are not treated as folders, since setting
        // permissions would follow them.
        ok = give(it.filePath(), it.fileInfo().isDir() && !it.fileInfo().isSymLink()) && ok;
    }
    return ok;
}

QString ordinaryProcessProblem(qint64 pid)
{
    // A process just started may still be one of the tools that start it as the user.
    const auto starting = [pid] {
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        return exe.endsWith(QLatin1String("/setpriv")) || exe.endsWith(QLatin1String("/unshare"));
    };
    // At most 500 rounds of 10 ms. A vanished process has no exe link, which ends the loop at
    // once.
    for (int i = 0; i < 500 && starting(); ++i)
        QThread::msleep(10);
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("process %1 is gone").arg(pid);
    QString uids;
    QString capEff;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            uids = QString::fromLatin1(line.mid(4)).simplified();
        else if (line.startsWith("CapEff:"))
            capEff = QString::fromLatin1(line.mid(7)).trimmed();
    }
    // The line reads real, effective, saved and filesystem id, so the first two entries are the
    // ones to check.
    const QStringList ids = uids.split(' ');
    bool capOk = false;
    // The mask is hexadecimal. If the line was absent, capOk is false and the process is reported
    // instead of passing as one with no capabilities.
    const qulonglong caps = capEff.toULongLong(&capOk, 16);
    if (ids.size() >= 2 && ids[0] != QLatin1String("0") && ids[1] != QLatin1String("0") && capOk && caps == 0)
        return {};
    return QStringLiteral("process %1 runs with user ids %2 and effective capabilities %3").arg(pid).arg(uids, capEff);
}

} // namespace quorix::test
