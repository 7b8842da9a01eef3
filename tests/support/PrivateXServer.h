#pragma once
// An X server of the test's own (Xvfb, 1280 x 800 unless asked otherwise, no TCP, no reset when its
// last client goes) on a free display number of the test's own; stopped when this goes.
// `display()` is empty when none could be started.
#include "EndsWithTest.h"
#include "TestSupport.h"
#include "XDisplayNumbers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSize>
#include <QString>

namespace quorix::test {

class PrivateXServer {
public:
    explicit PrivateXServer(QSize size = {1280, 800})
    {
        // On a number of the test's own, where the server honours the lock files (XDisplayNumbers.h),
        // so tests and labs running side by side never end up on one another's server.
        xvfb_.setProgram(QStringLiteral("Xvfb"));
        xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endsWithTest(xvfb_);
        for (int n : displayCandidates()) {
            if (!displayLooksFree(n))
                continue;
            xvfb_.setArguments({QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
            xvfb_.start();
            if (!xvfb_.waitForStarted(5000))
                return;
            const auto running = [this] { return xvfb_.state() != QProcess::NotRunning && !xvfb_.waitForFinished(0); };
            if (waitForServerOn(n, pid_t(xvfb_.processId()), running, 30000)) {
                display_ = QStringLiteral(":%1").arg(n);
                return;
            }
            endChild(xvfb_, 3000); // lost the race for this number
        }
    }
    ~PrivateXServer() { endChild(xvfb_, 3000); }
    const QString& display() const { return display_; }

private:

    QProcess xvfb_;
    QString display_;
};

} // namespace quorix::test
