#pragma once
// The session's preview part: at most one landscape and one portrait preview window, each opened
// centred on the session's window. The windows delete themselves when they close; the session drops
// them when their close notice arrives.
#include "session/SessionParts.h"
#include "ui/preview/HostPreviewWindowController.h"

#include <QPointer>

#include <memory>

namespace quorix {


class SessionPreview final : public SessionPreviewControl {
public:
    SessionPreview();
    ~SessionPreview() override;

    bool hasLandscapeWindow() const override { return !landscape_.isNull(); }
    bool hasPortraitWindow() const override { return !portrait_.isNull(); }
    void closeLandscapeWindow() override;
    void closePortraitWindow() override;
    void dropWindows() override;
    void openWindow(bool portrait, const QString& ip, int type) override;
    bool bringToFront(bool portrait) override;

    HostPreviewWindowController* landscapeWindow() const { return landscape_.data(); }
    HostPreviewWindowController* portraitWindow() const { return portrait_.data(); }

    // The shared warning window shows the preview windows' warnings (installed once).
    static void installWarningPresenter();

private:
    // Shared with the windows, which may outlive the session by their close.
    std::shared_ptr<PreviewContext> context_;
    QPointer<HostPreviewWindowController> landscape_;
    QPointer<HostPreviewWindowController> portrait_;
};

} // namespace quorix
