// The session view's part of the cast: the cast button, the casting panel made for each cast and put
// into the window, the permission window, and the cast-source menu (main screen or extended virtual
// display). The cast's road itself is the session's (session/ConnectedSessionCast.cpp).
#include "ui/session/ConnectSucceedViewController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/MainWindow.h"
#include "ui/kit/PermissionWindows.h"
#include "ui/kit/PopupWindow.h"
#include "ui/kit/ViewIdentifier.h"
#include "ui/session/CastViewController.h"

#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>


namespace quorix {

namespace {

// Null when there is no window or it is not a MainWindow; each caller here checks for that.
MainWindow* mainWindow() { return qobject_cast<MainWindow*>(QuorixGlobal::getOnlyWindow()); }

} // namespace

// ---- the cast button ----------------------------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_castButtonClickAction()
{
    // Done before the check, so the button gets this background also when the press is turned
    // away.
    castButton_->setProperty("layerBackground", QStringLiteral("white"));
    if (MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible()) {
        QX_LOGI("cast button pressed while the tip window shows: nothing to do");
        return;
    }
    session_->castActionPack();
}

// ---- screen-recording permission ----------------------------------------------------------------


void ConnectSucceedViewController::creatGetPermissionWindow(const QString& title, const QString& text,
                                                            const QString& identifier)
{
    // The window is shared, so every call replaces the title, the text and the button's identifier
    // left by the call before.
    auto* window = GetPermissionWindowController::sharedGetPermissionWindow();
    window->showRelativeToWindow(hostWindow());
    setFloatingLevel(window);
    window->getPermission_title()->setText(title);
    window->getPermission_text()->setText(text);
    setViewIdentifier(window->getPermission_openButton(), identifier);
    QX_LOGI("permission window \"{}\" shown", identifier.toStdString());
}

// ---- the casting panel -------------------------------------------------------------------------------------

void ConnectSucceedViewController::makeCastPanel()
{
    // The panel of the last cast goes; it is no window's content while the session view can be pressed.
    if (CastViewController* old = castViewController_) {
        // The session view takes the window back before the old panel is deleted; otherwise the
        // window would keep showing a widget about to go.
        if (auto* main = mainWindow(); main && main->contentView() == old)
            main->setContentView(this);
        // deleteLater waits for the event loop, so a handler of the old panel that is still
        // running can finish first. The member gets the new panel right below.
        old->deleteLater();
    }
    // Making the panel does not show it; showCastPanel puts it into the window. The delegate is
    // set at once, since the panel's buttons do nothing without it.
    castViewController_ = new CastViewController;
    castViewController_->setCastDelegate(this);
}

void ConnectSucceedViewController::showCastPanel()
{
    if (!castViewController_)
        makeCastPanel();
    // Nothing is set again if the panel is the content already, so repeated calls change nothing.
    if (auto* main = mainWindow(); main && main->contentView() != castViewController_)
        main->setContentView(castViewController_);
}

bool ConnectSucceedViewController::isCastPanelShown() const
{
    const auto* main = mainWindow();
    // A panel that has been made but is not the window's content counts as not shown.
    return castViewController_ && main && main->contentView() == castViewController_;
}

// ---- cast source ------------------------------------------------------------------------------------------

void ConnectSucceedViewController::connectSucceed_initCastSource()
{
    // Beside the cast-source button, on the view's canvas.
    castSourceImgButton_ = new QPushButton(castSourceButton_->parentWidget());
    castSourceImgButton_->setObjectName(QStringLiteral("connectSucceed_castSourceImgButton"));
    describeIconControl(castSourceImgButton_, QXLocalized("ConnectSucceed_CastSourceChoose"));
    castSourceImgButton_->setText(QStringLiteral("▾"));
    castSourceImgButton_->setFlat(true);
    // A first place only: updateCastSourceUIPosPack moves the button once a source is chosen, and
    // the 20 by 20 size stays.
    castSourceImgButton_->setGeometry(396, 140, 20, 20);

    castSourceMenu_ = new QMenu(this);
    castSourceMenu_->setObjectName(QStringLiteral("connectSucceed_castSourceMenu"));
    // These entries can be checked but share no exclusive group, so Qt does not uncheck one for
    // another; chooseCastSource sets the marks of the first two by hand.
    auto item = [this](const char* name) {
        auto* action = castSourceMenu_->addAction(QString());
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        return action;
    };
    castFromMainScreen_ = item("connectSucceed_castFromMainScreen");
    castFromExpandScreen_ = item("connectSucceed_castFromExpandScreen");
    castFromAppWindow_ = item("connectSucceed_castFromAppWindow");
    connect(castFromMainScreen_, &QAction::triggered, this, [this] { connectSucceed_castFromMainScreenItemClickAction(); });
    connect(castFromExpandScreen_, &QAction::triggered, this, [this] { connectSucceed_castFromExpandScreenItemClickAction(); });
    connect(castFromAppWindow_, &QAction::triggered, this, [this] {
        // Qt has already checked the entry when triggered arrives, so the mark is taken off again.
        castFromAppWindow_->setChecked(false); // the application-window source does nothing
    });
    // The extended screen's sizes: one is chosen at a time; a choice while it is cast resizes it.
    const QStringList modes = session_->parts().cast->virtualDisplayModes();
    // Without modes there is no section and expandScreenModes_ stays empty, which
    // showExpandScreenMode handles as a loop of no rounds.
    if (!modes.isEmpty()) {
        castSourceMenu_->addSection(QXLocalized("ConnectSucceed_ExpandScreenMode"));
        auto* group = new QActionGroup(castSourceMenu_);
        group->setExclusive(true);
        for (qsizetype i = 0; i < modes.size(); ++i) {
            auto* action = castSourceMenu_->addAction(modes[i]);
            action->setObjectName(QStringLiteral("connectSucceed_expandScreenMode%1").arg(i));
            action->setCheckable(true);
            group->addAction(action);
            // The index is captured by value and is the same in the mode list, in
            // expandScreenModes_ and in the call to the cast, so all three must keep one order.
            connect(action, &QAction::triggered, this, [this, i] { chooseExpandScreenMode(std::size_t(i)); });
            expandScreenModes_ << action;
        }
        // Puts the mark on the cast's present mode before the menu is first opened.
        showExpandScreenMode();
    }
    connect(castSourceButton_, &QPushButton::clicked, this, [this] { showCastSourceChoseMenuPack(); });
    connect(castSourceImgButton_, &QPushButton::clicked, this, [this] { showCastSourceChoseMenuPack(); });
}

void ConnectSucceedViewController::showCastSourceChoseMenuPack()
{
    // The geometry is relative to the button's parent, so the parent does the mapping to the
    // screen. The menu opens 10 pixels above the button's top: a button at 300, 140 gives 300,
    // 130.
    const QPoint origin = castSourceButton_->geometry().topLeft();
    castSourceMenu_->popup(castSourceButton_->parentWidget()->mapToGlobal(QPoint(origin.x(), origin.y() - 10)));
}

void ConnectSucceedViewController::connectSucceed_castFromMainScreenItemClickAction()
{
    QX_LOGI("setCastSourceType 0 , in castFromMainScreenIte click");
    chooseCastSource(0, QXLocalized("ConnectSucceed_CastSourceButton"));
}

void ConnectSucceedViewController::connectSucceed_castFromExpandScreenItemClickAction()
{
    QX_LOGI("setCastSourceType 1 , in castFromExpandScreenItem click");
    chooseCastSource(1, QXLocalized("ConnectSucceed_CastFromExpandScreen"));
}

void ConnectSucceedViewController::chooseCastSource(int64_t source, const QString& title)
{
    QuorixGlobal::setCastSourceType(source);
    castSourceButton_->setText(title);
    castSourceButton_->setAccessibleName(title);
    // Must follow setText, because the new places are measured from the button's text.
    updateCastSourceUIPosPack();
    // Clicking an entry that is already checked makes Qt uncheck it; this puts the mark back.
    // setChecked does not emit triggered, so the handlers do not run again.
    castFromMainScreen_->setChecked(source == 0);
    castFromExpandScreen_->setChecked(source == 1);
}

void ConnectSucceedViewController::chooseExpandScreenMode(std::size_t index)
{
    QX_LOGI("extended screen mode {} chosen: {}", index, expandScreenModes_.value(qsizetype(index))->text());
    // The answer may come after the view has gone; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<ConnectSucceedViewController> self(this);
    session_->parts().cast->setVirtualDisplayMode(index, [self](bool taken) {
        if (!self)
            return;
        if (!taken)
            QX_LOGW("the extended screen did not take that mode; it keeps the one it has");
        // Runs for a refusal too: the click has already moved the mark to the chosen entry, and
        // this returns it to the mode the cast really has.
        self->showExpandScreenMode();
    });
}

void ConnectSucceedViewController::showExpandScreenMode()
{
    // The cast is asked each time and no copy is kept here, so the marks cannot drift from its
    // mode. If no index matches, no entry stays checked.
    const std::size_t chosen = session_->parts().cast->virtualDisplayMode();
    for (qsizetype i = 0; i < expandScreenModes_.size(); ++i)
        expandScreenModes_[i]->setChecked(std::size_t(i) == chosen);
}

void ConnectSucceedViewController::updateCastSourceUIPosPack()
{
    // Everything is laid out from the cast button's corner: with the button at 200, 164 the label
    // starts at 210, 140.
    const QRect cast = castButton_->geometry();
    const int x0 = cast.x() + 10;
    const int y0 = cast.y() - 24;
    // The widths follow the present texts and fonts, plus 4 pixels for the label and 12 for the
    // button, so a longer title pushes the arrow to the right.
    const int labelWidth = QFontMetrics(castSourceLabel_->font()).horizontalAdvance(castSourceLabel_->text()) + 4;
    const int buttonWidth = QFontMetrics(castSourceButton_->font()).horizontalAdvance(castSourceButton_->text()) + 12;
    castSourceLabel_->setGeometry(x0, y0, labelWidth, castSourceLabel_->height());
    castSourceButton_->setGeometry(x0 + labelWidth + 5, y0, buttonWidth, castSourceButton_->height());
    // With a label 64 wide and a button 112 wide from x0 210, the button covers 279 to 391 and the
    // arrow starts at 389, two pixels inside its right edge.
    castSourceImgButton_->move(x0 + labelWidth + buttonWidth + 3, y0 - 3);
}

} // namespace quorix
