#pragma once
// The receiver's file offer: who offers which file, with Save and Cancel. Unanswered, the offer
// times out after 10 s. Save closes the window and asks for the place in the save panel (no time
// limit applies while it is open); the delegate hears the chosen place, or 0 (declined: Cancel or
// the panel cancelled) or 2 (timed out).
#include "base/TaskRunner.h"
#include "ui/kit/PopupWindow.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace quorix {

class FlatButton;

class ReceiveFileWinOperator {
public:
    virtual ~ReceiveFileWinOperator() = default;
    // The offer ended unsaved: 0 declined, 2 timed out.
    virtual void buttonClickEvent(qint64 answer) = 0;
    // The offer is to be saved at `path`.
    virtual void saveOffer(const QString& url, const QString& fileName, const QString& path) = 0;
};

// Where a saved offer goes: the save panel, as a sheet of the main window. Tests put their own in.
class SaveFilePanel {
public:
    virtual ~SaveFilePanel() = default;
    // Asks for a place for `proposedName`; `answer` gets the chosen path, or an empty text when the
    // user cancels.
    virtual void ask(QWidget* parent, const QString& proposedName, std::function<void(const QString& path)> answer) = 0;
};

class ReceiveFileWindowController : public PopupWindow {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOfferTimeout {10000};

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
    // Shows the window and restarts the offer timer, on the timing of Timing::main() as it is then.
    void showWindow();
    bool isOfferTimerRunning() const { return showTimer_ && showTimer_->isActive(); }

    void cancelBtnClickAction();
    void saveBtnClickAction();
    void showTimerOutPack();

    const QString& fileName() const { return fileNameText_; }
    const QString& fileUrlStr() const { return url_; }

    // The offered name reduced to a plain file name: no folders, no "..".
    static QString proposedName(const QString& offered);
    // The save panel every Save uses; none: the file dialog (objectName "receiveFileSavePanel").
    static void setSavePanel(std::shared_ptr<SaveFilePanel> panel);

private:
    ReceiveFileWindowController();
    friend ReceiveFileWindowController* sharedInstance<ReceiveFileWindowController>();

    QLabel* tips_;
    QLabel* fileName_;
    FlatButton* cancel_;
    FlatButton* save_;
    std::optional<Timer> showTimer_;
    ReceiveFileWinOperator* delegate_ = nullptr;
    QString serverName_, fileNameText_, url_;
};

} // namespace quorix
