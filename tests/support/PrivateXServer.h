#pragma once
// An X server of the test's own (Xvfb, 1280 x 800 unless asked otherwise, no TCP, no reset when its
// last client goes) on a free display number; stopped when this goes.
// `display()` is empty when none could be started.
#include "EndsWithTest.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSize>
#include <QString>

namespace quorix::test {

class PrivateXServer {
public:
    explicit PrivateXServer(QSize size = {1280, 800})
    {
        // The server takes a free display number itself and writes it once it accepts connections,
        // so tests and labs running side by side never end up on one another's server.
        xvfb_.setProgram(QStringLiteral("Xvfb"));
        xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endsWithTest(xvfb_);
        xvfb_.start();
        if (!xvfb_.waitForStarted(5000))
            return;
        // Reads the pipe itself, so that it also works before the test's application object exists.
        if (!waitUntil([&] {
                if (!xvfb_.canReadLine())
                    xvfb_.waitForReadyRead(50);
                return xvfb_.canReadLine() || xvfb_.state() != QProcess::Running;
            }, 30000)
            || !xvfb_.canReadLine())
            return;
        bool ok = false;
        const int number = xvfb_.readLine().trimmed().toInt(&ok);
        if (ok)
            display_ = QStringLiteral(":%1").arg(number);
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
