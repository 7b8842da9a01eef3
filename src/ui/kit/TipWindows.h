#pragma once
// The client's small shared messages: the one-button tip, the log-collection spinner and the
// update-check spinner. Callers show them over their own window, raise them to the floating level
// and then fill or start what they show.
#include "ui/kit/PopupWindow.h"

class QLabel;

namespace quorix {

class CircularProgressIndicator;
class FlatButton;

class OtherTipWindowController : public PopupWindow {
    Q_OBJECT
public:
    static OtherTipWindowController* sharedOtherTipWindow();

    QLabel* otherTipWindow_textLabel() const { return label_; }
    FlatButton* otherTipWindow_button() const { return button_; }

    // The caller's usual sequence after showing: label, button title, button identifier.
    void setMessage(const QString& text, const QString& buttonTitle, const QString& buttonIdentifier);

    void otherTipWindow_buttonClickAction();

private:
    OtherTipWindowController();
    friend OtherTipWindowController* sharedInstance<OtherTipWindowController>();

    QLabel* label_;
    FlatButton* button_;
};

// A message with a spinner, for work whose end the caller reports by closing it.
class SpinnerTipWindow : public PopupWindow {
    Q_OBJECT
public:
    QLabel* tipsLabel() const { return label_; }
    CircularProgressIndicator* tipsCircularIndicator() const { return indicator_; }

protected:
    SpinnerTipWindow(const QString& prefix, const QString& textKey);

    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* label_;
    CircularProgressIndicator* indicator_;
};

class GetingLogsWindowController : public SpinnerTipWindow {
    Q_OBJECT
public:
    static GetingLogsWindowController* sharedGetingLogsWindow();
    QLabel* getingLogs_tipsLabel() const { return tipsLabel(); }
    CircularProgressIndicator* getingLogs_tipsCircularIndicator() const { return tipsCircularIndicator(); }

private:
    GetingLogsWindowController();
    friend GetingLogsWindowController* sharedInstance<GetingLogsWindowController>();
};

class UpdatingTipsWindowController : public SpinnerTipWindow {
    Q_OBJECT
public:
    static UpdatingTipsWindowController* sharedUpdatingTipsWindow();
    QLabel* updatingTips_tipsLabel() const { return tipsLabel(); }
    CircularProgressIndicator* updatingTips_tipsCircularIndicator() const { return tipsCircularIndicator(); }

private:
    UpdatingTipsWindowController();
    friend UpdatingTipsWindowController* sharedInstance<UpdatingTipsWindowController>();
};

} // namespace quorix
