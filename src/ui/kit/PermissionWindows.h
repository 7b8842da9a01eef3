#pragma once
// The shared permission prompts. A caller shows GetPermissionWindowController over its window,
// raises it to the floating level, fills the title and the explanation and sets the open button's
// identifier, which picks the settings pane the button opens. AlertWindowController is the older
// prompt that opens the security preference pane.
#include "ui/kit/PopupWindow.h"

class QLabel;
class QPushButton;

namespace quorix {

class FlatButton;

// The prompts' common body: the application's picture, a title and an explanation, and the Open and
// Cancel buttons.
class PermissionPrompt : public PopupWindow {
    Q_OBJECT
protected:
    // `prefix` names the picture; the other names are the outlets'.
    PermissionPrompt(const QString& prefix, const QString& titleName, const QString& textName, const QString& openName,
                     const QString& closeName);

    QLabel* image_;
    QLabel* title_;
    QLabel* text_;
    FlatButton* open_;
    FlatButton* close_;
};

class GetPermissionWindowController : public PermissionPrompt {
    Q_OBJECT
public:
    static GetPermissionWindowController* sharedGetPermissionWindow();

    // The pane an open-button identifier leads to; empty for an unknown identifier.
    static QString paneForIdentifier(const QString& identifier);

    QLabel* getPermission_imageView() const { return image_; }
    QLabel* getPermission_title() const { return title_; }
    QLabel* getPermission_text() const { return text_; }
    FlatButton* getPermission_openButton() const { return open_; }
    FlatButton* getPermission_closeButton() const { return close_; }

    void getPermission_openButtonClickAction();
    void getPermission_denyButtonClickAction();

private:
    GetPermissionWindowController();
    friend GetPermissionWindowController* sharedInstance<GetPermissionWindowController>();
};

class AlertWindowController : public PermissionPrompt {
    Q_OBJECT
public:
    static AlertWindowController* sharedAlertWindow();

    QLabel* alert_imageView() const { return image_; }
    QLabel* alert_tittle() const { return title_; }
    QLabel* alert_tipText() const { return text_; }
    FlatButton* alert_openPreferenceButton() const { return open_; }
    FlatButton* alert_closeButton() const { return close_; }

    void alert_openPreferenceButtonClick();
    void alert_closeButtonClick();

private:
    AlertWindowController();
    friend AlertWindowController* sharedInstance<AlertWindowController>();
};

} // namespace quorix
