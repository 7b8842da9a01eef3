#pragma once
// The download of a received file: its name, the bytes held and the percentage while it runs, with
// a button that cancels it; at its end the same window says it was received, or names the file and
// why it failed, and the button closes it.
#include "ui/kit/PopupWindow.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;

namespace quorix {

class FlatButton;

class ReceiveProgressWindowController : public PopupWindow {
    Q_OBJECT
public:
    static ReceiveProgressWindowController* sharedReceiveProgressWindow();

    QLabel* receiveProgressNameLabel() const { return name_; }
    QLabel* receiveProgressLabel() const { return text_; }
    QProgressBar* receiveProgressBar() const { return bar_; }
    FlatButton* receiveProgressButton() const { return button_; }

    // What the button does while a download runs (the session view's cancel).
    void setCancelHandler(std::function<void()> handler) { cancel_ = std::move(handler); }

    // "<held> of <total> (<n>%)", or "<held> received" while the total is not known.
    void showProgress(const QString& fileName, uint64_t received, std::optional<uint64_t> total);
    // The end: "Received." or "“<name>” could not be received: <failure>".
    void showResult(const QString& fileName, const QString& failure);
    bool isRunning() const { return running_; }

    static QString progressText(uint64_t received, std::optional<uint64_t> total);

private:
    ReceiveProgressWindowController();
    friend ReceiveProgressWindowController* sharedInstance<ReceiveProgressWindowController>();
    void buttonClickAction();

    QLabel* name_;
    QLabel* text_;
    QProgressBar* bar_;
    FlatButton* button_;
    std::function<void()> cancel_;
    bool running_ = false;
};

} // namespace quorix
