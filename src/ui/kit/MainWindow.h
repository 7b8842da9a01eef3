#pragma once
// The application's one main window ("Orvane"). Its content view is taken in turn by the device
// list, the search page, the history and the connected session; until one takes it, the window
// shows the application's name and version.
#include <QMainWindow>
#include <QPointer>
#include <QSize>

namespace quorix {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The content's size when the window first opens, and the least it can be made: the device
    // list's table with its Connect column, the history's two boxes and the session view all fit.
    static constexpr QSize kContentSize{860, 630};

    explicit MainWindow(QWidget* parent = nullptr);

    // Puts `view` in as the window's content. The previous content view is handed back unparented
    // and hidden (its owner keeps it); the window never deletes a content view it was given.
    QWidget* setContentView(QWidget* view);
    QWidget* contentView() const { return centralWidget(); }

    // "Show": makes the window key and brings it to the front (it never hides it).
    void showAndActivate();

private:
    QPointer<QWidget> idleView_;
};

} // namespace quorix
