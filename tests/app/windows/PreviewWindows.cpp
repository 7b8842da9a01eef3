// The preview windows of the receiver's screen, as the session opens them for a streaming receiver.
#include "WindowCatalogue.h"

#include "model/Device.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PopupWindow.h"
#include "ui/preview/HostPreviewWindowController.h"
#include "ui/preview/ProcessPreviewContext.h"

namespace quorix::test {

QX_WINDOW(HostPreviewWindowController)
{
    stage.receiver()->setTvmirIsSream(true);
    auto* window = new HostPreviewWindowController(std::make_shared<ProcessPreviewContext>());
    stage.deleteLater(window);
    showRelativeToWindow(window, stage.main());
    return window;
}

QX_WINDOW(VerticalHostPreviewWindowController)
{
    stage.receiver()->setTvmirIsSream(true);
    auto* window = new VerticalHostPreviewWindowController(std::make_shared<ProcessPreviewContext>());
    stage.deleteLater(window);
    showRelativeToWindow(window, stage.main());
    return window;
}


} // namespace quorix::test
