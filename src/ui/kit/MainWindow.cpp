/*
 * Builds the main window around one exchangeable content view. It opens with an idle page of icon,
 * name and version, which the window owns; setContentView swaps in another view and hands a
 * replaced one back to the caller. showAndActivate brings the window to the front.
 */
#include "ui/kit/MainWindow.h"

#include "base/BuildInfo.h"
#include "ui/kit/WidgetColors.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorix {
namespace {

QWidget* makeIdleView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("idleView"));
    fillBackground(view, Qt::white);
    auto* icon = new QLabel(view);
    icon->setObjectName(QStringLiteral("idleView_icon"));
    // Fits the icon into 96 x 96 without distortion: a 128 x 64 picture would become 96 x 48.
    icon->setPixmap(QPixmap(QStringLiteral(":/images/app_icon.png"))
                        .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(QStringLiteral(QUORIX_BUNDLE_NAME));
    auto* name = new QLabel(QStringLiteral(QUORIX_BUNDLE_NAME), view);
    name->setObjectName(QStringLiteral("idleView_name"));
    name->setAlignment(Qt::AlignCenter);
    QFont f = name->font();
    f.setPointSizeF(f.pointSizeF() + 8);
    f.setBold(true);
    name->setFont(f);
    auto* version = new QLabel(QStringLiteral("v%1").arg(QStringLiteral(QUORIX_SHORT_VERSION)), view);
    version->setObjectName(QStringLiteral("idleView_version"));
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("color: #6e6e73;"));
    auto* layout = new QVBoxLayout(view);
    // Stretches of 2 and 3 put the block above the middle: of 100 spare pixels, 40 go above it and
    // 60 below.
    layout->addStretch(2);
    layout->addWidget(icon);
    layout->addSpacing(10);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addStretch(3);
    return view;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("window"));
    setWindowTitle(QStringLiteral("Orvane"));
    setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.png")));
    idleView_ = makeIdleView();
    setCentralWidget(idleView_);
    // Every content view is at least kContentSize, so the window (menu bar included) never gets smaller.
    idleView_->setMinimumSize(kContentSize);
    resize(kContentSize);
}

QWidget* MainWindow::setContentView(QWidget* view)
{
    // Detaches the old view without deleting it, which setCentralWidget alone would do; the caller
    // therefore owns what is returned, and gets null after the idle page.
    QWidget* previous = takeCentralWidget();
    if (previous == idleView_) {
        delete previous; // the window's own
        previous = nullptr;
    }
    if (view) {
        // expandedTo takes the larger width and height separately, so a view's own bigger minimum
        // survives.
        view->setMinimumSize(view->minimumSize().expandedTo(kContentSize));
        setCentralWidget(view);
    }
    return previous;
}

void MainWindow::showAndActivate()
{
    // show() alone would leave a minimized window minimized; the test spares a maximized one from
    // being reset by showNormal.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

} // namespace quorix
