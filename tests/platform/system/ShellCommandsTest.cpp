/*
 * Runs real commands through the shell helpers and compares what comes back: standard output
 * whatever the exit status, both streams merged or nullopt on failure, and the text or number an
 * AdminCommandRunner makes of its launcher. The runner gets its launcher's path from the test, so
 * a small script in a temporary directory decides the exit status or simply runs the arguments,
 * and no prompt appears. The commands expect a Unix system with the usual tools.
 */
#include "platform/api/ShellCommands.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorix::platform;

TEST(ShellCommands, ExecuteCommandReadsStandardOutputOnly)
{
    EXPECT_EQ(executeCommand("printf 'one\\ntwo\\n'"), "one\ntwo\n");
    EXPECT_EQ(executeCommand("echo only-errors >&2"), "");
    EXPECT_EQ(executeCommand("true"), "");
    EXPECT_EQ(executeCommand("printf partial; exit 3"), "partial"); // the status is not looked at
    // Lines longer than one read come back whole.
    EXPECT_EQ(executeCommand("head -c 5000 /dev/zero | tr '\\0' a").size(), 5000);
}

TEST(ShellCommands, RunWithoutAdminMergesOutputAndFailsOnNonZeroStatus)
{
    EXPECT_EQ(runScripWithoutAdmin("echo out; echo err >&2"), QString("out\nerr\n"));
    EXPECT_EQ(runScripWithoutAdmin("exit 1"), std::nullopt);
    EXPECT_EQ(runScripWithoutAdmin("echo something; false"), std::nullopt);
    EXPECT_EQ(runScripWithoutAdmin("pwd"), QDir::homePath() + "\n");
    // More than a pipe's buffer still arrives whole.
    const auto big = runScripWithoutAdmin("head -c 300000 /dev/zero | tr '\\0' b");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->size(), 300000);
}

namespace {

// A stand-in for pkexec: a script that runs its arguments or exits with a given status.
QString fakeLauncher(QTemporaryDir& dir, const QByteArray& body)
{
    // The name is fixed, so a second call with the same directory replaces the first script; use a
    // runner before making the next launcher.
    const QString path = dir.filePath("fake-pkexec");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(ShellCommands, AdminRunnerReportsRefusalAndOutput)
{
    QTemporaryDir dir;
    AdminCommandRunner dismissed(fakeLauncher(dir, "exit 126\n"));
    // Set beforehand, so that the check below shows the refusal clearing it.
    dismissed.setGranted(true);
    EXPECT_EQ(dismissed.runScriptWithAdmin({"/bin/true"}), "grantError");
    EXPECT_FALSE(dismissed.granted());
    EXPECT_EQ(dismissed.lastLaunchStatus(), AdminCommandRunner::kUserCanceled);

    AdminCommandRunner refused(fakeLauncher(dir, "exit 127\n"));
    EXPECT_EQ(refused.runScriptWithAdmin({"/bin/true"}), "grantError");
    EXPECT_EQ(refused.lastLaunchStatus(), AdminCommandRunner::kNotAuthorized);

    AdminCommandRunner missing(dir.filePath("no-such-launcher"));
    EXPECT_EQ(missing.runScriptWithAdmin({"/bin/true"}), "grantError");
    EXPECT_EQ(missing.runScriptWithAdminForResetAuthority({"/bin/true"}), -1);

    AdminCommandRunner runs(fakeLauncher(dir, "exec \"$@\"\n"));
    EXPECT_EQ(runs.runScriptWithAdmin({"/bin/echo", "done"}), "done\n");
    // printf writes the bytes 0xFF 0xFE, which are not valid UTF-8; the runner answers with a
    // fixed word instead of text.
    EXPECT_EQ(runs.runScriptWithAdmin({"/usr/bin/printf", "\\377\\376"}), "grandSucceed");
    EXPECT_EQ(runs.runScriptWithAdmin({}), "grantError");
    EXPECT_EQ(runs.runScriptWithAdminForResetAuthority({"/bin/true"}), 0);
}

TEST(ShellCommands, AdminArgumentsNeverReachAShell)
{
    QTemporaryDir dir;
    AdminCommandRunner runs(fakeLauncher(dir, "exec \"$@\"\n"));
    // A shell that parsed this would run both touch commands; as one argument it is echoed back
    // unchanged.
    const QString hostile = dir.filePath("a b; touch ") + dir.filePath("pwned") + " $(touch " + dir.filePath("pwned2") + ")";
    const QString out = runs.runScriptWithAdmin({"/bin/echo", hostile});
    EXPECT_EQ(out, hostile + "\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned2")));
}
