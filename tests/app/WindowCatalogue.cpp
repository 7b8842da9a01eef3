// The window catalogue's registry and the stage its entries open windows on (see WindowCatalogue.h).
#include "WindowCatalogue.h"

#include "model/DataManage.h"
#include "model/Device.h"
#include "ui/kit/MainWindow.h"

#include <QApplication>

namespace quorix::test {

// ---- the catalogue ------------------------------------------------------------------------------------

namespace {
// The vector is built on the first call, not at load time. The QX_WINDOW and QX_NOT_A_WINDOW
// entries register from static initializers in other source files, whose order is unspecified, so
// a plain global could still be unconstructed when add() reaches it.
std::vector<WindowEntry>& catalogue()
{
    static std::vector<WindowEntry> entries;
    return entries;
}
} // namespace

bool WindowCatalogue::add(WindowEntry entry)
{
    catalogue().push_back(std::move(entry));
    return true;
}

const std::vector<WindowEntry>& WindowCatalogue::entries()
{
    return catalogue();
}

WindowStage::WindowStage()
{
    receiver_ = std::make_shared<Device>();
    receiver_->setMDevicename(receiverName());
    receiver_->setMHostIp(QStringLiteral("127.0.0.77"));
    DataManage::sharedDataManage().setCurConnectDevice(receiver_);
    main_ = new MainWindow;
    main_->move(40, 40);
    main_->showAndActivate();
}

WindowStage::~WindowStage()
{
    // tidyUp() still uses main_, so it has to run before the main window is deleted.
    tidyUp();
    delete main_;
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
}

QString WindowStage::receiverName()
{
    return QStringLiteral("Conference Room West Wing Projector 4711"); // 40 characters
}

QWidget* WindowStage::showInMainWindow(QWidget* view)
{
    owned_.push_back(view);
    main_->setContentView(view);
    main_->showAndActivate();
    return main_;
}

void WindowStage::deleteLater(QWidget* window)
{
    owned_.push_back(window);
}

bool WindowStage::touchingAllowed(const QString& a, const QString& b) const
{
    for (const auto& [x, y] : touching_)
        if ((x == a && y == b) || (x == b && y == a))
            return true;
    return false;
}

void WindowStage::tidyUp()
{
    // topLevelWidgets() returns a list of its own, so closing windows inside the loop is fine. The
    // stage's main window is skipped and stays up for the next entry.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != main_ && w->isVisible())
            w->close();
    // The content is taken out before the owned widgets are deleted. Each widget may be handed
    // over only once, since every pointer in owned_ gets its own delete.
    main_->setContentView(nullptr);
    for (QWidget* w : owned_)
        delete w;
    owned_.clear();
    touching_.clear();
}

} // namespace quorix::test
