#pragma once
// A small window in which the user types a receiver to add to a running cast: a title line, the
// entry with a button that clears it, an add button, an error mark with its text, and a busy
// indicator. The client carries it as a shell: nothing opens it yet, and its two actions leave
// everything as it is. Each outlet is a child named after it.
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorix {

class CircularProgressIndicator;
class FlatButton;

class AddDeviceCastWindowController : public QWidget {
    Q_OBJECT
public:
    explicit AddDeviceCastWindowController(QWidget* parent = nullptr);

    QLabel* addDevice_tittleLabel() const { return title_; }
    QLineEdit* addDevice_enterDeviceTextField() const { return entry_; }
    FlatButton* addDevice_addDeviceButton() const { return add_; }
    QPushButton* addDevice_deleteEnterDeviceButton() const { return clear_; }
    QLabel* addDevice_addDeviceMistakeImage() const { return mistakeImage_; }
    QLabel* addDevice_addDeviceMistakeLabel() const { return mistakeLabel_; }
    CircularProgressIndicator* addDevice_addingCircular() const { return adding_; }

    void windowDidLoad() {}
    // Adding a receiver and clearing the entry: both leave everything as it is.
    void addDevice_addDeviceButtonClickAction(QObject* sender);
    void addDevice_deleteEnterDeviceButtonClickAction(QObject* sender);

private:
    QLabel* title_;
    QLineEdit* entry_;
    FlatButton* add_;
    QPushButton* clear_;
    QLabel* mistakeImage_;
    QLabel* mistakeLabel_;
    CircularProgressIndicator* adding_;
};

} // namespace quorix
