// Shows each of the client's windows in turn on the current display and saves what the screen
// shows as PNG files in the given folder:
//   window-shots OUTPUT_DIR
// Run it under a desktop with a window manager (for example Xvfb with openbox, as
// scripts/window-shots.sh does) to see the windows as a user would, frames included. Built with the
// tests, it shows every window of the layout test's catalogue (tests/app/windows/), each opened the
// way the client opens it, one picture per window class; without them, the shell's windows.
#include "base/Localization.h"
#include "model/DataManage.h"
#include "model/Device.h"
#include "ui/kit/AboutWindowController.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/KeyboardReqWindow.h"
#include "ui/kit/LocalNetworkCheck.h"
#include "ui/kit/LocationServer.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/TipWindows.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/CastViewController.h"
#include "ui/shell/ApplicationMenus.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

#ifdef QUORIX_WINDOW_CATALOGUE
#include "WindowCatalogue.h"
#endif

using namespace quorix;

namespace {

// Runs a local event loop for the given time instead of sleeping, so that paint, show and window
// manager events are still handled while it waits.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Photographs the screen area around a window that is already shown, and returns false if the
// picture cannot be saved. Because it grabs the screen and not the widget, anything lying over
// that area is in the picture too.
bool saveShot(QWidget* window, const QString& path)
{
    settle(400); // let the window manager map and decorate the window
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // frameGeometry includes the window manager's frame, and 8 more pixels go on each side: a
    // frame at 200,120 of 800 x 600 is grabbed from 192,112 at 816 x 616.
    const QRect frame = window->frameGeometry().adjusted(-8, -8, 8, 8);
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // No format is passed, so Qt takes it from the suffix of the path, which is .png for every
    // caller here.
    return shot.save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream err(stderr);
    // The count is checked after QApplication is built, because Qt removes the options it knows,
    // such as -platform, from argc and argv.
    if (argc != 2) {
        err << "usage: window-shots OUTPUT_DIR\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders, so a nested output path works on the first run.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        err << "cannot make " << out.path() << "\n";
        return 1;
    }

#ifdef QUORIX_WINDOW_CATALOGUE
    {
        // In a build with the catalogue, main ends inside this block and the list of shell windows
        // below is not reached.
        int failures = 0;
        test::WindowStage stage;
        for (const test::WindowEntry& entry : test::WindowCatalogue::entries()) {
            // An entry without an open function is skipped and does not count as a failure.
            if (!entry.open)
                continue;
            QWidget* window = entry.open(stage);
            const QString path = out.filePath(entry.className + QStringLiteral(".png"));
            // A null window from open counts as a failure, just like a picture that cannot be
            // saved, and the run goes on with the next entry.
            if (window && saveShot(window, path)) {
                err << "wrote " << path << "\n";
            } else {
                err << "could not write " << path << "\n";
                ++failures;
            }
            // Tidying up comes after the picture is taken and before the next entry opens, for
            // failed entries as well.
            stage.tidyUp();
        }
        return failures == 0 ? 0 : 1;
    }
#endif

    // The main window lives on the stack for the whole run, which lets the lambdas below hold it
    // by reference and place their windows relative to it.
    MainWindow main;
    ApplicationMenus menus(&main, {});
    menus.initMenus();
    main.move(200, 120);
    main.showAndActivate();

    // A receiver for the casting panel to name.
    auto receiver = std::make_shared<Device>();
    receiver->setMDevicename(QStringLiteral("Meeting room 4"));
    receiver->setMHostIp(QStringLiteral("10.77.0.10"));
    // The receiver must be the current device before the casting panel is built, which happens
    // later, when the loop reaches that entry.
    DataManage::sharedDataManage().setCurConnectDevice(receiver);

    // Each entry pairs a file name with a function that shows its window. Nothing opens while the
    // list is built; the loop calls each function just before its picture, so the order here is
    // the order on screen.
    std::vector<std::pair<QString, std::function<QWidget*()>>> shots = {
        {QStringLiteral("main-window.png"), [&] { return static_cast<QWidget*>(&main); }},
        {QStringLiteral("about-window.png"),
         [&] {
             auto* about = AboutWindowController::sharedInteractionTipWindow();
             about->showRelativeToWindow(&main);
             return static_cast<QWidget*>(about);
         }},
        {QStringLiteral("tip-window.png"),
         [&] {
             auto* tip = OtherTipWindowController::sharedOtherTipWindow();
             tip->showRelativeToWindow(&main);
             setFloatingLevel(tip);
             tip->setMessage(QXLocalized("Master_Update"), QXLocalized("ConfirmButton"), QStringLiteral("about_update_noNeed"));
             return static_cast<QWidget*>(tip);
         }},
        {QStringLiteral("permission-prompt.png"),
         [&] {
             auto* prompt = GetPermissionWindowController::sharedGetPermissionWindow();
             prompt->showRelativeToWindow(&main);
             setFloatingLevel(prompt);
             // The localized title holds the placeholder %@, which QString does not fill by
             // itself, so the product name is put in by hand.
             prompt->getPermission_title()->setText(QXLocalized("GetPermission_Title_RemoteControl").replace(QStringLiteral("%@"), QStringLiteral("Quorix")));
             prompt->getPermission_text()->setText(QXLocalized("GetPermission_Text"));
             setViewIdentifier(prompt->getPermission_openButton(), QStringLiteral("getPermission_remoteControl"));
             return static_cast<QWidget*>(prompt);
         }},
        {QStringLiteral("local-network-tip.png"),
         [&] {
             // The alert call's result is not used here; the window to photograph is fetched from
             // its shared instance afterwards.
             showLocalNetworkPermissionAlert(&main);
             return static_cast<QWidget*>(LocalNetworkPermissionWin::sharedTipWindow());
         }},
        {QStringLiteral("location-tip.png"),
         [&] {
             auto* tip = LocationTipsWinController::sharedLocationTipWindow();
             tip->showRelativeToWindow(&main);
             return static_cast<QWidget*>(tip);
         }},
        {QStringLiteral("casting-panel.png"),
         [&] {
             // The panel has to outlive this lambda, since the loop still photographs and closes
             // it after the function returns. A static pointer to a heap object keeps it.
             static CastViewController* panel = new CastViewController;
             panel->setWindowTitle(QStringLiteral("Orvane"));
             showRelativeToWindow(panel, &main);
             return static_cast<QWidget*>(panel);
         }},
        {QStringLiteral("keyboard-tip.png"),
         [&] {
             static KeyboardReqWindow* keyboard = new KeyboardReqWindow;
             showRelativeToWindow(keyboard, &main);
             return static_cast<QWidget*>(keyboard);
         }},
    };

    // One failed picture does not stop the run; the count just decides the exit status, 0 for none
    // and 1 otherwise.
    int failures = 0;
    for (auto& [file, show] : shots) {
        QWidget* window = show();
        const QString path = out.filePath(file);
        if (saveShot(window, path)) {
            err << "wrote " << path << "\n";
        } else {
            err << "could not write " << path << "\n";
            ++failures;
        }
        // Each window is closed before the next one opens, so that it cannot cover the next
        // picture. The main window stays, as the others are placed relative to it.
        if (window != &main)
            window->close();
    }
    return failures == 0 ? 0 : 1;
}
