#pragma once
// Running system commands.
//
// A shell sees only command lines written into the program itself: executeCommand and
// runScripWithoutAdmin take a ConstantCommand, which can only be made from a string literal, so
// no outside text (a path, a name from the network) can ever reach "/bin/sh". Administrator
// actions run one program with an argument vector through pkexec, never shell text.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorix::platform {

class ConstantCommand {
public:
    template <std::size_t N>
    consteval ConstantCommand(const char (&text)[N]) // NOLINT: implicit on purpose
        : text_(text)
    {
    }
    const char* text() const { return text_; }

private:
    const char* text_;
};

// Runs the command through popen and returns its standard output ("" when nothing came or the
// command could not be started). Standard error and the exit status are not looked at.
QString executeCommand(ConstantCommand command);

// Runs "/bin/sh -c <command>" in the home folder with standard output and error merged. Exit
// status 0 gives the output; any other status (or a failed start) gives none. Logs as the
// client always has.
std::optional<QString> runScripWithoutAdmin(ConstantCommand command);

// Runs programs with administrator rights through pkexec (polkit asks the user).
class AdminCommandRunner {
public:
    // Launch statuses of a refused authorisation, as the client reports them.
    static constexpr int64_t kUserCanceled = -60006;            // the dialog was dismissed
    static constexpr int64_t kNotAuthorized = -60005;           // polkit said no
    static constexpr int64_t kAuthorizationFnNoLongerExists = -70001;

    // `launcher` is the program that gains the rights ("pkexec"; tests put a fake in its place).
    explicit AdminCommandRunner(QString launcher = QStringLiteral("pkexec"));

    // Runs argv[0] with the other arguments. Returns "grantError" when it could not be launched
    // or the authorisation was refused, "grandSucceed" when its output is not valid UTF-8, and
    // otherwise the output.
    QString runScriptWithAdmin(const QStringList& argv);
    // Launches without waiting: 0 when launched, -1 otherwise.
    int64_t runScriptWithAdminForResetAuthority(const QStringList& argv);

    // NO once any administrator command could not be launched; set to YES by whoever asks.
    bool granted() const { return granted_; }
    void setGranted(bool granted) { granted_ = granted; }
    // The status of the last refused launch (0 when none was refused).
    int64_t lastLaunchStatus() const { return lastStatus_; }

private:
    QString launcher_;
    bool granted_ = false;
    int64_t lastStatus_ = 0;
};

} // namespace quorix::platform
