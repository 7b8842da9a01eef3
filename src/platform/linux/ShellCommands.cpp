/*
 * Runs external programs and hands back what they print. Constant command texts go through a
 * shell, while argument lists go to the launcher as they are, with no shell to split or expand
 * them. Calls that return output block without a time limit until the program ends.
 */
#include "platform/api/ShellCommands.h"

#include "base/Log.h"

#include <QDir>
#include <QProcess>
#include <QStringDecoder>

#include <cstdio>

namespace quorix::platform {

// Standard error and the exit status are not handed on, and a pipe that cannot be opened gives the
// same empty string as a silent command.
QString executeCommand(ConstantCommand command)
{
    std::FILE* pipe = ::popen(command.text(), "re");
    if (!pipe)
        return {};
    QByteArray out;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe))
        out.append(line);
    ::pclose(pipe);
    return QString::fromUtf8(out);
}

// Unlike executeCommand, this merges standard error into the text and turns a nonzero exit into
// nullopt, so an empty string means success without output.
std::optional<QString> runScripWithoutAdmin(ConstantCommand command)
{
    QProcess task;
    task.setProgram(QStringLiteral("/bin/sh"));
    task.setArguments({QStringLiteral("-c"), QString::fromUtf8(command.text())});
    task.setWorkingDirectory(QDir::homePath());
    task.setProcessChannelMode(QProcess::MergedChannels);
    task.start();
    const bool started = task.waitForStarted(-1);
    if (started)
        task.waitForFinished(-1); // QProcess drains the pipe while it waits
    const QByteArray out = task.readAll();
    if (!started || task.exitStatus() != QProcess::NormalExit || task.exitCode() != 0) {
        QX_LOGI("runScripWithoutAdmin failed.");
        return std::nullopt;
    }
    QX_LOGI("runScripWithoutAdmin,{}", command.text());
    const QString text = QString::fromUtf8(out);
    QX_LOGI("runScripWithoutAdmin out = [{}]", text);
    return text;
}

AdminCommandRunner::AdminCommandRunner(QString launcher)
    : launcher_(std::move(launcher))
{
}

// A refusal comes back as the word grantError, with the reason in lastStatus_. Other exit codes
// are no refusal: a command that ends with 1 still returns its output.
QString AdminCommandRunner::runScriptWithAdmin(const QStringList& argv)
{
    lastStatus_ = 0;
    if (argv.isEmpty()) {
        granted_ = false;
        return QStringLiteral("grantError");
    }
    QProcess task;
    task.setProgram(launcher_);
    task.setArguments(argv);
    task.setProcessChannelMode(QProcess::MergedChannels);
    task.start();
    if (!task.waitForStarted(-1)) {
        granted_ = false;
        return QStringLiteral("grantError");
    }
    task.waitForFinished(-1);
    const QByteArray out = task.readAll();
    // pkexec: 126 when the user dismissed the authentication dialog, 127 when not authorised.
    if (task.exitStatus() == QProcess::NormalExit && (task.exitCode() == 126 || task.exitCode() == 127)) {
        granted_ = false;
        lastStatus_ = task.exitCode() == 126 ? kUserCanceled : kNotAuthorized;
        if (lastStatus_ == kUserCanceled)
            QX_LOGE("zemo,user canceled permission grant...");
        return QStringLiteral("grantError");
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(out);
    // The decoder knows of an error only once it has converted, so this check must follow the
    // conversion.
    if (decoder.hasError())
        return QStringLiteral("grandSucceed");
    return text;
}

// 0 tells only that the launcher started: it runs detached, so its exit code and output reach
// neither lastStatus_ nor the caller.
int64_t AdminCommandRunner::runScriptWithAdminForResetAuthority(const QStringList& argv)
{
    lastStatus_ = 0;
    if (argv.isEmpty() || !QProcess::startDetached(launcher_, argv)) {
        granted_ = false;
        return -1;
    }
    QX_LOGI("ForResetAuthority task successfully lanched");
    return 0;
}

} // namespace quorix::platform
