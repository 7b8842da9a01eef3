#pragma once
// An X server of the test's own (Xvfb, 1280 x 800 unless asked otherwise, no TCP, no reset when its
// last client goes) on the first free display number from 240 up; stopped when this goes.
// `display()` is empty when none could be started.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QString>

namespace quorix::test {

class PrivateXServer {
public:
    explicit PrivateXServer(QSize size = {1280, 800})
    {
        for (int n = 240 + int(QCoreApplication::applicationPid() % 50); n < 500; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            xvfb_.setProgram(QStringLiteral("Xvfb"));
            xvfb_.setArguments({QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
            xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            xvfb_.start();
            if (!xvfb_.waitForStarted(5000))
                return;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (waitUntil([&] { return QFile::exists(socket) || xvfb_.state() != QProcess::Running; }, 10000)
                && xvfb_.state() == QProcess::Running) {
                display_ = QStringLiteral(":%1").arg(n);
                return;
            }
            xvfb_.waitForFinished(1000); // lost the race for this number: try the next
        }
    }
    ~PrivateXServer()
    {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(3000))
            xvfb_.kill();
        xvfb_.waitForFinished(1000);
    }
    const QString& display() const { return display_; }

private:
    QProcess xvfb_;
    QString display_;
};

} // namespace quorix::test
