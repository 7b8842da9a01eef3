// The update windows, opened as the update check opens them.
#include "WindowCatalogue.h"

#include "ui/update/UpdateDetailWindow.h"

namespace quorix::test {

QX_WINDOW(UpdateDetailWindow)
{
    auto* window = new UpdateDetailWindow;
    stage.deleteLater(window);
    window->setUpdateDetails(QStringLiteral("Version 1.1.0\n- Receivers with long names are listed whole\n- Faster connecting"));
    window->setCanUpdateInPlace(true);
    window->showWindow(1);
    return window;
}

} // namespace quorix::test
