/*
 * The hooks look up the status item and the main window when called, not when registered, so
 * either may be set later; an object that is not a StatusItem is skipped.
 */
#include "ui/shell/UiHooks.h"

#include "model/QuorixGlobal.h"
#include "ui/kit/IgnoreMouseView.h"
#include "ui/shell/StatusItem.h"

#include <QWidget>

namespace quorix {

void installQuorixGlobalUiHooks()
{
    QuorixGlobalUiHooks hooks;
    hooks.setStatusItemActive = [](bool active) {
        if (auto* item = qobject_cast<StatusItem*>(QuorixGlobal::getStatusItem()))
            item->setIsCasting(active);
    };
    hooks.setIgnoreWindowMouseEvent = [](bool ignore) {
        setIgnoreWindowMouseEvent(qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow()), ignore);
    };
    QuorixGlobal::setUiHooks(std::move(hooks));
}

} // namespace quorix
