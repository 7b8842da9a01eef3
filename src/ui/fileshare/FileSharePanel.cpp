/*
 * Runs one session's file sharing: it starts the file service, lets the user pick a file and
 * announces the choice to the receiver. The term from initHttpServer() is kept and handed back
 * when the session ends. The panel's own signals drive the rest: fileSelected leads to
 * shareChosenFile(), and finished lifts the block on the main window's clicks.
 */
#include "ui/fileshare/FileSharePanel.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "control/QXDeviceCommand.h"
#include "fileshare/FileShareService.h"
#include "fileshare/FileURL.h"
#include "fileshare/VolumeTable.h"
#include "model/QuorixGlobal.h"
#include "ui/kit/PopupWindow.h"

#include <QFileDialog>
#include <QFileInfo>

namespace quorix {

namespace {

// "*.[pP][dD][fF]": the panel offers an extension in any case (the announcement keeps its case).
QString anyCasePattern(const QString& extension)
{
    // "mp4" becomes "*.[mM][pP]4": a character without two cases, such as a digit, is copied as it
    // is.
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            pattern += c;
    }
    return pattern;
}

} // namespace

FileSharePanel::FileSharePanel(std::shared_ptr<fileshare::FileShareService> service) : service_(std::move(service)) {}

FileSharePanel::~FileSharePanel()
{
    closeFilePanel();
    // A session released without its end leaves nothing listening either.
    if (service_)
        service_->sessionEnded(term_);
}

void FileSharePanel::initHttpServer()
{
    if (service_)
        term_ = service_->initHttpServer();
}

void FileSharePanel::sessionEnded()
{
    QuorixGlobal::setSharedFilePath(QString());
    if (service_)
        service_->sessionEnded(term_);
    // Forgets the ended term, so the destructor does not hand it in a second time.
    term_ = 0;
}

bool FileSharePanel::isFilePanelVisible() const { return panel_ && panel_->isVisible(); }

void FileSharePanel::closeFilePanel()
{
    if (panel_)
        panel_->reject(); // the panel's end removes the shield
}

void FileSharePanel::shareFileItemsPack()
{
    if (isFilePanelVisible())
        return;
    QStringList patterns;
    for (const QString& type : QuorixGlobal::getSupportedShareFileTypes())
        patterns.append(anyCasePattern(type));
    auto* main = qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow());
    auto* panel = new QFileDialog(main, QXLocalized("FileShare_PanelTitle"));
    panel->setObjectName(QStringLiteral("shareFilePanel"));
    panel->setAccessibleName(panel->windowTitle());
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QStringLiteral("%1 (%2)").arg(QXLocalized("FileShare_PanelFilter"), patterns.join(QLatin1Char(' '))));
    // The panel frees itself on close, and panel_, a QPointer, then turns null, so a later
    // visibility check does not touch a dead dialog.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel_ = panel;
    QX_LOGI("Share items be clicked!!!");
    // Paired with the reset in the finished handler, which runs for a choice and a cancel alike;
    // otherwise the main window would stay blocked.
    QuorixGlobal::setIgnoreWindowMouseEvent(true);

    // Neither handler captures this FileSharePanel, and the dialog is their context, so they
    // depend only on the dialog's lifetime.
    QObject::connect(panel, &QFileDialog::fileSelected, panel, [](const QString& path) { shareChosenFile(path); });
    QObject::connect(panel, &QFileDialog::finished, panel, [panel](int) {
        QuorixGlobal::setIgnoreWindowMouseEvent(false);
        panel->close();
    });
    panel->open();
    setFloatingLevel(panel);
}

void FileSharePanel::shareChosenFile(const QString& localPath)
{
    const QFileInfo info(localPath);
    if (!info.isFile()) {
        QX_LOGW("share: \"{}\" is not a file; nothing announced", localPath.toStdString());
        return;
    }
    const QString absolute = info.absoluteFilePath();
    // Two forms of one path: the announced one goes to the receiver, while the MIME type is worked
    // out from the local absolute path.
    const QString path = fileshare::VolumeTable::current().announcedPath(absolute);
    const QString mime = fileshare::mimeTypeForFileURL(fileshare::fileURLString(absolute));
    QX_LOGI("share file \"{}\" as {} ({})", absolute.toStdString(), path.toStdString(), mime.toStdString());
    // Set before the announcement, so the shared path is in place when the receiver learns of it.
    QuorixGlobal::setSharedFilePath(path);
    QXDeviceCommand::OpenFile(path, mime);
}

} // namespace quorix
