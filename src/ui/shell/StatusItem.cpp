/*
 * Prepares the normal and active icons once at construction and swaps them in the tray item as the
 * casting flag changes. setIsCasting() stores the flag on the main thread and then calls apply(),
 * the one place that sets the tray's icon. Without a tray, tray_ stays null and just the flag
 * changes.
 */
#include "ui/shell/StatusItem.h"

#include "base/Dispatch.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quorix {

QPixmap StatusItem::loadIcon(const QString& name)
{
    QPixmap source(QStringLiteral(":/images/%1.png").arg(name));
    if (source.isNull())
        return {};
    // Drawn at twice the size for sharp high-density displays; 21 x 18 points on screen.
    QPixmap sized = source.scaled(kIconWidth * 2, kIconHeight * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // 42 x 36 pixels at ratio 2.0 count as 21 x 18 points.
    sized.setDevicePixelRatio(2.0);
    return sized;
}

StatusItem::StatusItem(QMenu* menu, QObject* parent)
    : QObject(parent)
    , menu_(menu)
    , normal_(loadIcon(normalName()))
    , active_(loadIcon(activeName()))
{
    setObjectName(QStringLiteral("statusItem"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setObjectName(QStringLiteral("statusItemButton"));
        tray_->setToolTip(QStringLiteral("Quorix"));
        tray_->setContextMenu(menu);
        apply();
        tray_->show();
    }
}

StatusItem::~StatusItem() = default;

QMenu* StatusItem::menu() const
{
    return menu_.data();
}

bool StatusItem::isShownInTray() const
{
    return tray_ && tray_->isVisible();
}

void StatusItem::setIsCasting(bool casting)
{
    if (!isMainThread()) {
        // The item may be gone before the queued call runs; the QPointer then reads null and
        // nothing happens.
        QPointer<StatusItem> self(this);
        dispatchMain([self, casting] {
            if (self)
                self->setIsCasting(casting);
        });
        return;
    }
    casting_ = casting;
    apply();
}

void StatusItem::apply()
{
    if (tray_)
        tray_->setIcon(QIcon(icon()));
}

} // namespace quorix
