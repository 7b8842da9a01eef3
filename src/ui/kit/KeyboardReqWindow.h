#pragma once
// The tip that explains how to turn on the on-screen keyboard, with a never-show-again box. Unlike
// the shared pop-ups, its owner makes a new one each time and drops the previous one.
#include <QWidget>

class QCheckBox;
class QLabel;

namespace quorix {

class FlatButton;

class KeyboardReqWindow : public QWidget {
    Q_OBJECT
public:
    explicit KeyboardReqWindow(QWidget* parent = nullptr);

    QLabel* tvContent() const { return content_; }
    QCheckBox* cbShow() const { return show_; }
    FlatButton* btnOpen() const { return open_; }
    FlatButton* btnClose() const { return close_; }

    void closeWin();
    void openSys();

private:
    void initView();

    QLabel* content_;
    QCheckBox* show_;
    FlatButton* open_;
    FlatButton* close_;
};

} // namespace quorix
