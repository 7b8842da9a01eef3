#pragma once
// The client under test as an ordinary user: a test that runs as root (to make namespaces, as the
// labs do) starts the whole client as the tests' own user, quorix-test, without capabilities, and
// checks that it runs so. The user is picked (and made where missing) by the same helper the lab
// scripts use (ordinary-user.sh beside this file). Run as an ordinary user already, the test starts
// the client as itself.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace quorix::test {

struct OrdinaryUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};

// The user the client runs as: quorix-test when this process is root, else this process's own
// user; nullopt (with why in `failure`) where none can be had.
std::optional<OrdinaryUser> ordinaryUser(QString* failure = nullptr);

// Makes `process` start its program as `user`: with its groups, neither capabilities nor a way to
// gain them (setpriv, which execs, so the process id stays the program's own). Call after
// setProgram/setArguments, before start. Nothing changes where this process is not root.
void runAsOrdinaryUser(QProcess& process, const OrdinaryUser& user);

// Gives `path` and everything under it to `user` (a home the test prepared as root); folders get
// mode 0700. Nothing changes where this process is not root.
bool giveToOrdinaryUser(const QString& path, const OrdinaryUser& user);

// Empty when process `pid` runs as a user other than root (real and effective ids) with no
// effective capabilities; otherwise what it runs with. A process still in setpriv or unshare is
// waited for (up to five seconds).
QString ordinaryProcessProblem(qint64 pid);

} // namespace quorix::test
