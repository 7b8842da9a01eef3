#pragma once
// A real X server of the test's own: Xorg with the dummy video driver at its own screen size, from
// a generated configuration (no input devices, no TCP, no reset), on a free display number of
// the test's own. Unlike Xvfb, its RandR grows the framebuffer and
// takes monitors of its own. Xorg runs only as root and only where it is installed;
// `display()` is empty when it could not be started, and `whyNot()` says why.
#include "EndsWithTest.h"
#include "TestSupport.h"
#include "XDisplayNumbers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

namespace quorix::test {

class PrivateXorgServer {
public:
    PrivateXorgServer()
    {
        const QString xorg = QStandardPaths::findExecutable(QStringLiteral("Xorg"));
        if (xorg.isEmpty()) {
            whyNot_ = QStringLiteral("Xorg is not installed (scripts/setup.sh installs it)");
            return;
        }
        if (::geteuid() != 0) {
            whyNot_ = QStringLiteral("Xorg with the dummy driver needs root");
            return;
        }
        if (!dir_.isValid()) {
            whyNot_ = QStringLiteral("no temporary folder");
            return;
        }
        QFile config(dir_.filePath(QStringLiteral("xorg.conf")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "layout"
  Screen "screen"
EndSection
)")
                         .toUtf8());
        config.close();
        // On a number of the test's own, where the server honours the lock files (XDisplayNumbers.h).
        xorg_.setProgram(xorg);
        xorg_.setProcessChannelMode(QProcess::SeparateChannels);
        xorg_.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(xorg_);
        int endedAtOnce = 0;
        for (int n : displayCandidates()) {
            if (!displayLooksFree(n))
                continue;
            xorg_.setArguments({QStringLiteral(":%1").arg(n), QStringLiteral("-config"), config.fileName(),
                                QStringLiteral("-logfile"), dir_.filePath(QStringLiteral("xorg.log")),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                                QStringLiteral("-novtswitch"), QStringLiteral("-sharevts")});
            xorg_.start();
            if (!xorg_.waitForStarted(5000)) {
                whyNot_ = QStringLiteral("Xorg did not start");
                return;
            }
            const auto running = [this] { return xorg_.state() != QProcess::NotRunning && !xorg_.waitForFinished(0); };
            if (waitForServerOn(n, pid_t(xorg_.processId()), running, 30000)) {
                display_ = QStringLiteral(":%1").arg(n);
                return;
            }
            if (xorg_.state() != QProcess::NotRunning) {
                whyNot_ = QStringLiteral("Xorg did not accept connections within 30 s; its log:\n") + log();
                endChild(xorg_, 5000);
                return;
            }
            // Ended at once: another test won the number, or Xorg cannot run here.
            whyNot_ = QStringLiteral("Xorg ended before accepting connections; its log:\n") + log();
            if (++endedAtOnce == 5)
                return;
        }
    }
    ~PrivateXorgServer() { endChild(xorg_, 5000); }
    const QString& display() const { return display_; }
    const QString& whyNot() const { return whyNot_; }
    QString log() const
    {
        QFile file(dir_.filePath(QStringLiteral("xorg.log")));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll().right(4000));
    }

private:
    QTemporaryDir dir_;
    QProcess xorg_;
    QString display_;
    QString whyNot_;
};

} // namespace quorix::test
