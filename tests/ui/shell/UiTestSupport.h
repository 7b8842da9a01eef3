#pragma once
// Helpers of the window tests: a log capture, and the settings-pane addresses the windows opened.
#include "base/Localization.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

namespace quorix::test {

// The settings panes opened while the capture lived, in order.
inline QStringList openedPanes(const LogCapture& capture)
{
    QStringList panes;
    const QString prefix = QStringLiteral("open settings pane ");
    for (const QString& line : capture->lines()) {
        const auto at = line.indexOf(prefix);
        if (at >= 0)
            panes << line.mid(at + prefix.size());
    }
    return panes;
}

} // namespace quorix::test
