#pragma once
// The client's item in the desktop's status area (the system tray): the application's icon, which
// turns active while a cast runs, and the status menu. Where the desktop has no tray the item is not
// shown; its icon state stays readable here.
#include <QObject>
#include <QPixmap>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace quorix {

class StatusItem : public QObject {
    Q_OBJECT
public:
    static constexpr int kIconWidth = 21;
    static constexpr int kIconHeight = 18;

    // Makes the item, loads both icons at 21 x 18, shows the normal icon and attaches `menu`.
    explicit StatusItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusItem() override;

    // YES shows the active icon, NO the normal one; from any thread (the change runs on the main queue).
    void setIsCasting(bool casting);

    QString iconName() const { return casting_ ? activeName() : normalName(); }
    QPixmap icon() const { return casting_ ? active_ : normal_; }
    bool isShownInTray() const;
    QMenu* menu() const;

    static QString normalName() { return QStringLiteral("icon_Quorix_normal"); }
    static QString activeName() { return QStringLiteral("icon_Quorix_active"); }
    static QPixmap loadIcon(const QString& name);

private:
    void apply();

    QPointer<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    QPixmap normal_;
    QPixmap active_;
    bool casting_ = false;
};

} // namespace quorix
