#pragma once
// The receiver's file offer: who offers which file, with Save and Cancel. Unanswered, the offer
// times out after 10 s. Every outcome goes to the delegate (0 declined, 1 saved, 2 timed out).
// The download of a saved file is the downloader's (a later part); here the chosen path is
// handed on through the save hook.
#include "ui/kit/PopupWindow.h"

#include <QTimer>

#include <functional>

class QLabel;

namespace quorix {

class FlatButton;

class ReceiveFileWinOperator {
public:
    virtual ~ReceiveFileWinOperator() = default;
    virtual void buttonClickEvent(qint64 answer) = 0;
    virtual void downloadStatChanged(qint64 status) = 0;
};

class ReceiveFileWindowController : public PopupWindow {
    Q_OBJECT
public:
    static constexpr int kOfferMs = 10000;

    static ReceiveFileWindowController* sharedReceiveFileWindow();

    QLabel* receiveTipsLabel() const { return tips_; }
    QLabel* receiveFileNameLabel() const { return fileName_; }
    FlatButton* cancelBtn() const { return cancel_; }
    FlatButton* saveBtn() const { return save_; }

    // Not owned; the session view clears it when it goes.
    ReceiveFileWinOperator* delegate() const { return delegate_; }
    void setDelegate(ReceiveFileWinOperator* delegate) { delegate_ = delegate; }

    // Fills the offer; nothing unless all three are given.
    void updateUI(const QString& serverName, const QString& file, const QString& url);
    // Shows the window and restarts the offer timer.
    void showWindow();
    bool isOfferTimerRunning() const { return showTimer_.isActive(); }

    void cancelBtnClickAction();
    void saveBtnClickAction();
    void showTimerOutPack();

    const QString& fileName() const { return fileNameText_; }
    const QString& fileUrlStr() const { return url_; }

    // The offered name reduced to a plain file name: no folders, no "..".
    static QString proposedName(const QString& offered);
    // Where a saved offer goes (url, chosen path). Unset: the save is answered and nothing fetched.
    static void setSaveHandler(std::function<void(const QString& url, const QString& path)> handler);

private:
    ReceiveFileWindowController();
    friend ReceiveFileWindowController* sharedInstance<ReceiveFileWindowController>();

    QLabel* tips_;
    QLabel* fileName_;
    FlatButton* cancel_;
    FlatButton* save_;
    QTimer showTimer_;
    ReceiveFileWinOperator* delegate_ = nullptr;
    QString serverName_, fileNameText_, url_;
};

} // namespace quorix
