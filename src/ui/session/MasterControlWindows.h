#pragma once
// The three small windows of the dialogue with the receiver's moderator, one process-wide
// instance each:
// - the tip window: one text and one button; while a request of the user's own waits for the
//   moderator, the button withdraws it (it posts the withdrawal notification of its identifier);
// - the invitation window: the receiver's cast invitation with confirm and cancel buttons;
// - the reconnecting window: the progress of a re-cast with a cancel button.
// Callers fill texts, titles and identifiers after showing them over their own window.
#include "session/TipIdentifiers.h"
#include "ui/kit/PopupWindow.h"

#include <QPointer>

class QLabel;
class QKeyEvent;

namespace quorix {

class FlatButton;


class MasterControlWarnWindowController : public PopupWindow {
    Q_OBJECT
public:
    static MasterControlWarnWindowController* sharedInteractionTipWindow();

    QLabel* masterConWarn_multiText() const { return text_; }
    FlatButton* masterConWarn_button() const { return button_; }

    // Text, button title and identifier; logs the text and identifier it shows.
    void setMessage(const QString& text, const QString& buttonTitle, const QString& identifier);
    QString buttonIdentifier() const;

    void masterConWarn_buttonClickAction();
    void enterConfirmButtonClickAction();

    // The withdrawal notification a button identifier posts, "" for none.
    static QString withdrawalNotification(const QString& identifier);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    MasterControlWarnWindowController();
    friend MasterControlWarnWindowController* sharedInstance<MasterControlWarnWindowController>();

    QLabel* text_;
    FlatButton* button_;
};

class MasterControlRequestWindowController : public PopupWindow {
    Q_OBJECT
public:
    static MasterControlRequestWindowController* sharedInteractionTipWindow();

    QLabel* masterConReq_multiText() const { return text_; }
    FlatButton* masterConReq_confirmButton() const { return confirm_; }
    FlatButton* masterConReq_cancelButton() const { return cancel_; }

    // The text and the confirm button's identifier; the invitation's identifier gives its titles.
    void setRequest(const QString& text, const QString& confirmIdentifier);
    QString confirmIdentifier() const;
    // Whether the invitation's buttons answer the moderator ({"replyCastInvite": n}); true after
    // every setRequest. An invitation of the direct-cast link has no moderator to answer.
    void setAnswersModerator(bool answers) { answersModerator_ = answers; }
    bool answersModerator() const { return answersModerator_; }
    // Back to "ConfirmButton" / "CancelButton".
    void resetButtonTitles();

    void masterConReq_confirmButtonClickAction();
    void masterConReq_cancelButtonClickAction();

private:
    MasterControlRequestWindowController();
    friend MasterControlRequestWindowController* sharedInstance<MasterControlRequestWindowController>();

    QLabel* text_;
    FlatButton* confirm_;
    FlatButton* cancel_;
    bool answersModerator_ = true;
};

class ReconnectingWindowOperator {
public:
    virtual ~ReconnectingWindowOperator() = default;
    virtual void reconnecting_cancelButtonClick() {}
};

class ReconnectingWindowController : public PopupWindow {
    Q_OBJECT
public:
    static ReconnectingWindowController* sharedReconnectingWindow();

    QLabel* reconnecting_tipContext() const { return text_; }
    FlatButton* reconnecting_cancelButton() const { return cancel_; }

    // Not owned; the session view clears it when it goes.
    ReconnectingWindowOperator* reconnectingWindowDelegate() const { return delegate_; }
    void setReconnectingWindowDelegate(ReconnectingWindowOperator* delegate) { delegate_ = delegate; }

    void reconnecting_cancelButtonClickAction();

private:
    ReconnectingWindowController();
    friend ReconnectingWindowController* sharedInstance<ReconnectingWindowController>();

    QLabel* text_;
    FlatButton* cancel_;
    ReconnectingWindowOperator* delegate_ = nullptr;
};

} // namespace quorix
