#pragma once
// The catalogue of the client's windows for the layout test (WindowLayoutTest.cpp).
//
// The test finds every window class declared under src/ui by reading the headers, and fails when a
// class is missing here: each window has an entry that opens it the way the client does, at the size
// it opens at. A new window is added with one entry in the file of its area under tests/app/windows/
// (a new area gets a new file there; CMake picks it up):
//
//     QX_WINDOW(MyNewWindowController)
//     {
//         auto* w = MyNewWindowController::sharedMyNewWindow();
//         w->showRelativeToWindow(stage.main());    // over the main window, as the client shows it
//         w->setSomething(stage.receiverName());     // fill it as the client would, long texts included
//         return w;                                  // the top-level window to check
//     }
//
// A content view of the main window returns stage.showInMainWindow(view). A class that is a base
// of other windows, or not a window of its own, is listed with QX_NOT_A_WINDOW(Class, "why").
// Every text is pseudo-translated (40 % longer) while the entries run, and the receiver is named
// with stage.receiverName() (40 characters).
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace quorix {
class Device;
class MainWindow;
}

namespace quorix::test {

class WindowStage {
public:
    WindowStage();
    ~WindowStage();

    // The main window at its first size, shown; pop-ups are shown over it.
    MainWindow* main() const { return main_; }
    // A 40-character receiver name, and the receiver (the current one of DataManage) it names.
    static QString receiverName();
    std::shared_ptr<Device> receiver() const { return receiver_; }

    // Makes `view` the main window's content (the stage deletes it afterwards) and returns the window.
    QWidget* showInMainWindow(QWidget* view);
    // Deletes `object` when the entry has been checked (for windows made afresh by their owner).
    void deleteLater(QWidget* window);

    // Lets two controls (by object name) overlap by at most 2 px each way: where a view draws one
    // control over the edge of another on purpose (the cast-source arrow over its button).
    void allowTouching(const QString& a, const QString& b) { touching_.push_back({a, b}); }
    bool touchingAllowed(const QString& a, const QString& b) const;

    // Called by the test after each entry: hides what the entry showed, deletes what it handed over.
    void tidyUp();

private:
    MainWindow* main_;
    std::shared_ptr<Device> receiver_;
    std::vector<QWidget*> owned_;
    std::vector<std::pair<QString, QString>> touching_;
};

struct WindowEntry {
    QString className;
    std::function<QWidget*(WindowStage&)> open; // empty: not a window of its own
    QString notAWindowBecause;
};

class WindowCatalogue {
public:
    static bool add(WindowEntry entry);
    static const std::vector<WindowEntry>& entries();
};

} // namespace quorix::test

#define QX_WINDOW(Class)                                                                                              \
    static QWidget* qxOpen_##Class(::quorix::test::WindowStage& stage);                                             \
    [[maybe_unused]] static const bool qxRegistered_##Class =                                                       \
        ::quorix::test::WindowCatalogue::add({QStringLiteral(#Class), &qxOpen_##Class, {}});                       \
    static QWidget* qxOpen_##Class([[maybe_unused]] ::quorix::test::WindowStage& stage)

#define QX_NOT_A_WINDOW(Class, why)                                                                                   \
    [[maybe_unused]] static const bool qxRegistered_##Class =                                                       \
        ::quorix::test::WindowCatalogue::add({QStringLiteral(#Class), {}, QStringLiteral(why)})
