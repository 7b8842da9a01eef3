/*
 * Builds a small fixed-size window with a title, an entry, two buttons, an error line and a busy
 * indicator, all placed by absolute coordinates. The constructor does all the work: it makes each
 * child with named(), hides the error and busy parts, connects the buttons and then calls
 * windowDidLoad. The children belong to the window, which deletes them.
 */
#include "ui/session/AddDeviceCastWindowController.h"

#include "ui/kit/CircularProgressIndicator.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/IconControl.h"
#include "ui/kit/PopupWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace quorix {

namespace {

// Returns the view with its own type, so creation, naming and placing fit in one assignment
// without a cast.
template <class View>
View* named(View* view, const char* name, QRect frame)
{
    view->setObjectName(QString::fromLatin1(name));
    view->setGeometry(frame);
    return view;
}

} // namespace

AddDeviceCastWindowController::AddDeviceCastWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("AddDeviceCastWindow"));
    closeOnEscape(this);
    setWindowTitle(tr("Add a receiver"));
    setAccessibleName(windowTitle());
    // No layout is used, so the size must stay fixed for the frames below to fit. They leave 20 at
    // each side: the clear button ends at 310 + 30 = 340 of 360.
    setFixedSize(360, 190);

    title_ = named(new QLabel(tr("Add a receiver to this cast"), this), "addDevice_tittleLabel", {20, 16, 320, 24});
    title_->setAccessibleName(title_->text());

    entry_ = named(new QLineEdit(this), "addDevice_enterDeviceTextField", {20, 56, 286, 30});
    entry_->setPlaceholderText(tr("Receiver name or address"));
    entry_->setAccessibleName(tr("Receiver to add"));

    clear_ = named(new QPushButton(this), "addDevice_deleteEnterDeviceButton", {310, 56, 30, 30});
    clear_->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    clear_->setFlat(true);
    describeIconControl(clear_, tr("Clear the entry"));

    // Image and text form one error line and both start hidden; the text begins at 44, clear of
    // the 18 wide image that ends at 38.
    mistakeImage_ = named(new QLabel(this), "addDevice_addDeviceMistakeImage", {20, 94, 18, 18});
    mistakeImage_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(18, 18));
    mistakeImage_->setAccessibleName(tr("Error"));
    mistakeImage_->hide();
    mistakeLabel_ = named(new QLabel(this), "addDevice_addDeviceMistakeLabel", {44, 94, 296, 18});
    mistakeLabel_->setAccessibleName(tr("Error text"));
    mistakeLabel_->hide();

    // Centred across the window: 164 + 32 / 2 = 180, half of 360.
    adding_ = named(new CircularProgressIndicator(this), "addDevice_addingCircular", {164, 120, 32, 32});
    adding_->setAccessibleName(tr("Adding the receiver"));
    adding_->hide();

    add_ = named(new FlatButton(tr("Add"), this), "addDevice_addDeviceButton", {240, 144, 100, 32});
    add_->setAccessibleName(add_->title());

    // The button is passed along as the sender because clicked carries only a checked flag.
    connect(add_, &QPushButton::clicked, this, [this] { addDevice_addDeviceButtonClickAction(add_); });
    connect(clear_, &QPushButton::clicked, this, [this] { addDevice_deleteEnterDeviceButtonClickAction(clear_); });
    windowDidLoad();
}

void AddDeviceCastWindowController::addDevice_addDeviceButtonClickAction(QObject*) {}

void AddDeviceCastWindowController::addDevice_deleteEnterDeviceButtonClickAction(QObject*) {}

} // namespace quorix
