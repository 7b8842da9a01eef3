// The record of what a cast changed, and putting it back at the next start: the file's privacy,
// the undo steps, and ending a recorded X server only while it is still the same process.
#include "platform/api/CastRecord.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


// Handed to posix_spawn so that the child starts with this process's environment.
extern char** environ;

using namespace quorix::platform;

namespace {

// Gives the permission bits alone, without the file type. A path that cannot be read gives 0,
// which matches neither 0600 nor 0700, so a missing file fails the checks.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A stand-in X server: a small program listening on display `display`'s socket (in the abstract
// namespace, so no file is left behind).
struct StandInServer {
    // Stays at -1 when the constructor gives up before starting a child; the test and the
    // destructor both check for it.
    pid_t pid = -1;
    // Lies between 6000 and 8999, away from the low numbers real displays use. A process id of
    // 12345 gives 12345 % 3000 = 345, so display 6345; test processes running side by side thus
    // seldom share one.
    uint32_t display = 6000 + uint32_t(::getpid() % 3000);

    StandInServer()
    {
        // The doubled backslash reaches Python as \0, the leading null byte that puts a socket
        // name in Linux's abstract namespace. The program prints after listen(), which makes its
        // output the sign that it is ready, and it ends by itself after 60 seconds.
        const QByteArray script = "import socket,time\ns=socket.socket(socket.AF_UNIX)\ns.bind('\\0/tmp/.X11-unix/X"
            + QByteArray::number(display) + "')\ns.listen()\nprint(1,flush=True)\ntime.sleep(60)\n";
        int out[2];
        if (::pipe(out) != 0) {
            ADD_FAILURE() << "no pipe for the stand-in X server";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, so its printed line reaches the read
        // below.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const char* argv[] = {"/usr/bin/python3", "-c", script.constData(), nullptr};
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The read blocks until the child prints or exits. The parent's own write end had to be
        // closed first: while it is open, a child that dies early would never give end of file,
        // and the read would hang.
        char ready = 0;
        if (::read(out[0], &ready, 1) != 1) // listening
            ADD_FAILURE() << "the stand-in X server did not start";
        ::close(out[0]);
    }
    // waitpid gives 0 while the child lives. Once it has ended, the first call reaps it and later
    // ones give -1, so both count as not running; a mere signal test would still find the unreaped
    // child.
    bool running() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // Kills and then waits, so the child is gone and its socket name free before the next server
    // with the same display number starts.
    ~StandInServer()
    {
        if (pid <= 0) // never kill(-1): that is every process the user may signal
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

} // namespace

TEST(CastRecord, IsAPrivateFileThatGoesWhenNothingIsLeft)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("run/Quorix/cast-record.json");
    CastRecord record(path);
    // The folders run/Quorix do not exist yet; the first note makes them along with the file.
    record.noteSoundOutput("speakers");
    record.noteMonitor("QX-1");
    // The first value, 42, is the process id by which forgetXServer finds this entry again.
    record.noteXServer({42, ::getuid(), "/usr/bin/Xvfb", 7, 1234});
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.filePath("run/Quorix")), 0700u);

    // Another object on the same path reads the same record.
    const CastRecord::Contents c = CastRecord(path).read();
    EXPECT_EQ(c.soundOutput, "speakers");
    EXPECT_EQ(c.monitors, QStringList{"QX-1"});
    ASSERT_EQ(c.xServers.size(), 1u);
    EXPECT_EQ(c.xServers[0], (RecordedProcess{42, ::getuid(), "/usr/bin/Xvfb", 7, 1234}));

    record.forgetSoundOutput();
    record.forgetMonitor("QX-1");
    // The X server is still noted, so the file has to stay until that last entry is forgotten.
    EXPECT_TRUE(QFile::exists(path));
    record.forgetXServer(42);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(record.read().empty());

    // Without a runtime folder nothing is recorded, and nothing breaks.
    CastRecord nowhere{QString()};
    // An empty path stands for having no runtime folder.
    nowhere.noteSoundOutput("speakers");
    EXPECT_TRUE(nowhere.read().empty());
}

TEST(CastRecord, PutBackUndoesWhatItCanAndKeepsTheRest)
{
    QTemporaryDir dir;
    CastRecord record(dir.filePath("cast-record.json"));
    record.noteSoundOutput("speakers");
    record.noteMonitor("QX-1");
    record.noteMonitor("QX-2");
    QStringList restored, removed;
    CastRecord::Undo undo;
    // The result of an undo step decides whether its entry stays: false keeps it for a later
    // putBack, true drops it.
    undo.restoreSoundOutput = [&](const QString& o) {
        restored << o;
        return false; // the sound server is not up yet
    };
    undo.removeMonitor = [&](const QString& m) {
        removed << m;
        return m == "QX-1";
    };
    // A step that fails does not stop the others: both monitors are tried although the sound
    // output was not restored.
    record.putBack(undo);
    EXPECT_EQ(restored, QStringList{"speakers"});
    EXPECT_EQ(removed, (QStringList{"QX-1", "QX-2"}));
    CastRecord::Contents left = record.read();
    EXPECT_EQ(left.soundOutput, "speakers");
    EXPECT_EQ(left.monitors, QStringList{"QX-2"});

    undo.restoreSoundOutput = [](const QString&) { return true; };
    undo.removeMonitor = [](const QString&) { return true; };
    // Works on what the first round left, "speakers" and "QX-2", and empties the record now that
    // both steps succeed.
    record.putBack(undo);
    EXPECT_TRUE(record.read().empty());
}

TEST(CastRecord, ARecordedServerIsEndedOnlyWhileItIsStillTheSameProcess)
{
    QTemporaryDir dir;
    CastRecord record(dir.filePath("cast-record.json"));
    struct Case {
        const char* what;
        // Changes the recorded description, not the running process, so that one detail at a time
        // no longer fits.
        std::function<void(RecordedProcess&, StandInServer&)> alter;
        bool ended;
    };
    const std::vector<Case> cases{
        {"the same process", [](RecordedProcess&, StandInServer&) {}, true},
        {"another start time: the pid was reused", [](RecordedProcess& p, StandInServer&) { p.startTicks += 1; }, false},
        {"another program", [](RecordedProcess& p, StandInServer&) { p.executable = "/usr/bin/Xvfb"; }, false},
        {"another user", [](RecordedProcess& p, StandInServer&) { p.uid += 1; }, false},
        {"it serves another display than the recorded one", [](RecordedProcess& p, StandInServer&) { p.display += 1; }, false},
    };
    // Every case gets its own server. All use the same display number, so the previous one must be
    // gone first, which its destructor sees to at the end of each round.
    for (const Case& c : cases) {
        StandInServer server;
        ASSERT_GT(server.pid, 0);
        std::optional<RecordedProcess> p = CastRecord::describe(server.pid, server.display);
        ASSERT_TRUE(p) << c.what;
        // Checked before anything is altered: otherwise a description that never matched would
        // make the "left alone" cases pass for the wrong reason.
        EXPECT_TRUE(CastRecord::isSameProcess(*p)) << c.what;
        c.alter(*p, server);
        record.noteXServer(*p);
        // The undo has no callbacks here: ending a recorded server is putBack's own work and needs
        // none.
        record.putBack({}, 2000);
        // putBack has signalled the server it ends before it returns, or left it alone: one that
        // was signalled is waited for until it has gone, one left alone still runs now.
        if (c.ended)
            EXPECT_TRUE(quorix::test::waitUntil([&] { return !server.running(); })) << c.what;
        else
            EXPECT_TRUE(server.running()) << c.what;
        EXPECT_TRUE(record.read().xServers.empty()) << c.what << ": a server that is gone or another leaves the record";
    }
}

TEST(CastRecord, PutBackRemovesTheAuthorityFilesOfItsOwnFolderOnly)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString folder = dir.filePath("run/Quorix");
    CastRecord record(folder + "/cast-record.json");
    record.noteSoundOutput("speakers"); // makes the folder
    const auto make = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    };
    const QString left = folder + "/xvfb-AbC123.auth";
    const QString outside = elsewhere.filePath("xvfb-AbC123.auth");
    const QString otherName = folder + "/settings.conf";
    // Leads back into the record's own folder, with a file name of the right kind, so it is the
    // form of the path alone that keeps it from being removed.
    const QString climbing = folder + "/../Quorix/xvfb-XyZ789.auth";
    for (const QString& path : {left, outside, otherName, climbing}) {
        ASSERT_TRUE(make(path)) << path.toStdString();
        // Noting takes any path; the choice of what may be removed is made in putBack, which is
        // why four entries are read back below.
        record.noteAuthorityFile(path);
    }
    EXPECT_EQ(record.read().authorityFiles.size(), 4);
    // The sound step succeeds so that its entry does not keep the record alive, and no monitor was
    // noted, so that callback may be missing.
    record.putBack({[](const QString&) { return true; }, {}});
    EXPECT_FALSE(QFile::exists(left)) << "the file a crash left behind is removed";
    EXPECT_TRUE(QFile::exists(outside)) << "a file outside the record's folder is left alone";
    EXPECT_TRUE(QFile::exists(otherName)) << "a file of another kind is left alone";
    EXPECT_TRUE(QFile::exists(climbing)) << "a path that climbs out and back is left alone";
    // The three paths that were left alone are dropped from the record too, so they are not tried
    // again.
    EXPECT_TRUE(record.read().empty());
}
