/*
 * Keeps one weak pointer per orientation to a preview window and acts on whichever window is still
 * there. openWindow fills a slot, and the close calls and bringToFront do nothing with an empty
 * one. Both kinds of window share the one preview context made with this object.
 */
#include "app/SessionPreview.h"

#include "base/Localization.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/PopupWindow.h"
#include "ui/preview/HostPreviewWindowController.h"
#include "ui/preview/ProcessPreviewContext.h"
#include "ui/session/MasterControlWindows.h"

namespace quorix {

SessionPreview::SessionPreview() : context_(std::make_shared<ProcessPreviewContext>()) {}

SessionPreview::~SessionPreview() = default;

void SessionPreview::closeLandscapeWindow()
{
    if (landscape_)
        landscape_->close();
}

void SessionPreview::closePortraitWindow()
{
    if (portrait_)
        portrait_->close();
}

void SessionPreview::dropWindows()
{
    // Only forgets the windows: clearing a QPointer neither closes nor deletes what it pointed to.
    landscape_.clear();
    portrait_.clear();
}

void SessionPreview::openWindow(bool portrait, const QString& ip, int type)
{
    HostPreviewWindowController* window = portrait ? new VerticalHostPreviewWindowController(context_)
                                                   : new HostPreviewWindowController(context_);
    (portrait ? portrait_ : landscape_) = window;
    // The cast gives null when there is no session window or it is not a widget.
    showRelativeToWindow(window, qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow()));
    if (!window->isVisible())
        window->show();
    window->startPreview(ip, type);
}

bool SessionPreview::bringToFront(bool portrait)
{
    HostPreviewWindowController* window = portrait ? portrait_.data() : landscape_.data();
    // False tells the caller that no window is left to raise, for instance because it has deleted
    // itself.
    if (!window)
        return false;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void SessionPreview::installWarningPresenter()
{
    HostPreviewWindowController::setWarningPresenter(
        [](QWidget* over, const QString& textKey, const QString& buttonKey, const QString& identifier) {
            auto* tip = MasterControlWarnWindowController::sharedInteractionTipWindow();
            // A hidden or missing preview cannot anchor the warning, so the session's window takes
            // its place.
            tip->showRelativeToWindow(over && over->isVisible() ? over
                                                                : qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow()));
            setFloatingLevel(tip);
            tip->setMessage(localized(textKey), localized(buttonKey), identifier);
        });
}

} // namespace quorix
