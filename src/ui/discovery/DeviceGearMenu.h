#pragma once
// The gear menu of the device list and the search page ("setButtonMenu"): About, the client name,
// cast requests (accept automatically / ask), keep aspect ratio and log collection.
#include <QObject>
#include <QPoint>

class QMenu;
class QWidget;

namespace quorix {

class ButtonExpand;
class ButtonExpandOperator;

class DeviceGearMenu : public QObject {
    Q_OBJECT
public:
    explicit DeviceGearMenu(QWidget* page);

    // The page's gear button, whose press `delegate` answers by popping the menu up.
    static ButtonExpand* makeGearButton(QWidget* page, ButtonExpandOperator* delegate, const QString& objectName,
                                        const QString& identifier);

    // Builds the menu with its current check marks (the caller pops it up or inspects it).
    QMenu* buildMenu();
    // Pops the menu up at (18, 185) from the window's lower left, as a context menu of the page.
    void popUp();

    void aboutMenuItemAction();
    void nameMenuItemAction();
    void castRequest_autoAcceptMenuItemAction();
    void castRequest_needAuthMenuItemAction();
    void maintainAspectRatioAction();
    void logMenuItemAction();
    // The archive's name for a time: "<bundle name>MacClientLog-yyyy-MM-dd-HH-mm-ss.zip".
    static QString logArchiveName(const class QDateTime& time);

private:
    QWidget* page_;
};

// Counts the clicks of a page; the tenth within a short while shows the cache folder.
class TenClickCounter {
public:
    // Returns true when this click makes ten in a row (each within 0.5 s of the previous one).
    bool click(qint64 nowMs);

private:
    int count_ = 0;
    qint64 lastMs_ = 0;
};

} // namespace quorix
