#pragma once
// The update dialog: says that a newer version exists and what it brings, and either starts the
// update (through the owner, who answers "QuorixStartUpdate" or "app_QuorixStartUpdate") or
// remembers that the user declined the automatic prompt. Where this copy cannot replace itself the
// update button is hidden and the text says how to install the new version's package.
#include "base/TaskRunner.h"
#include "ui/kit/UpdateInterfaces.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorix {

class UpdateDetailWindow : public QWidget, public UpdateDetailDialog {
    Q_OBJECT
public:
    explicit UpdateDetailWindow(Timing timing = Timing::main());

    // UpdateDetailDialog
    QWidget* window() override { return this; }
    void showWindow(int fromType) override;
    void setUpdateDetails(const QString& text) override;

    void updateNow();
    void closeDialog();

    // False hides the update button: the user installs the package by hand.
    void setCanUpdateInPlace(bool can);

    qint64 fromType() const { return fromType_; }
    QLabel* updateTitle() const { return updateTitle_; }
    QLabel* updateDTitle() const { return updateDTitle_; }
    QPlainTextEdit* updateDetails() const { return updateDetails_; }
    QPushButton* cancelBtn() const { return cancelBtn_; }
    QPushButton* updateBtn() const { return updateBtn_; }

private:
    void initView();

    Timing timing_;
    QLabel* updateTitle_;
    QLabel* updateDTitle_;
    QPlainTextEdit* updateDetails_;
    QPushButton* cancelBtn_;
    QPushButton* updateBtn_;
    qint64 fromType_ = 0;
};

} // namespace quorix
