/*
 * Runs a file offer from its display to its one answer. updateUI stores the offer and fills the
 * labels, and showWindow starts the time-out. Cancel and the time-out answer the delegate
 * directly, while Save first asks a replaceable panel for a path and answers from its callback.
 * The window is a shared instance that is refilled for later offers, so whatever must outlast the
 * window's closing is copied first.
 */
#include "ui/session/ReceiveFileWindowController.h"

#include "base/Localization.h"
#include "base/Log.h"
#include "model/QuorixGlobal.h"
#include "session/ConnectedSession.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipLayout.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quorix {

namespace {

// The panel used when none was set. Each request gets its own dialog, which deletes itself on
// closing, so the object keeps no state between requests.
class FileDialogSavePanel : public SaveFilePanel {
public:
    void ask(QWidget* parent, const QString& proposedName, std::function<void(const QString&)> answer) override
    {
        auto* dialog = new QFileDialog(parent, QXLocalized("ReceiveFile_Save"));
        dialog->setObjectName(QStringLiteral("receiveFileSavePanel"));
        dialog->setAccessibleName(dialog->windowTitle());
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // A window-modal dialog blocks its parent window; without a parent there is none to block,
        // so the whole application is blocked instead.
        dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        dialog->setDirectory(QDir(downloads).exists() ? downloads : QDir::homePath());
        dialog->selectFile(proposedName);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // finished comes for accepting and for rejecting alike, so the answer runs in both cases.
        // Rejecting, or an empty selection, gives the empty path that callers read as cancelled.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
            const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
            answer(path);
        });
        dialog->open();
    }
};

// Holds the panel shared by all offers. It starts empty; setSavePanel or the first Save fills it.
std::shared_ptr<SaveFilePanel>& savePanel()
{
    static std::shared_ptr<SaveFilePanel> panel;
    return panel;
}

} // namespace

ReceiveFileWindowController* ReceiveFileWindowController::sharedReceiveFileWindow()
{
    return sharedInstance<ReceiveFileWindowController>();
}

ReceiveFileWindowController::ReceiveFileWindowController()
{
    setObjectName(QStringLiteral("ReceiveFileWindowController"));
    setWindowTitle(QXLocalized("ReceiveFile_WindowTitle"));
    useTipLook();
    resize(420, 200);
    tips_ = new QLabel(this);
    tips_->setObjectName(QStringLiteral("receiveTipsLabel"));
    tips_->setWordWrap(true);
    tips_->setAlignment(Qt::AlignCenter);
    // Rich text, because updateUI colours the sender's name with a span. The file name label below
    // is plain text, so markup in an offered name shows as typed.
    tips_->setTextFormat(Qt::RichText);
    fileName_ = new QLabel(this);
    fileName_->setObjectName(QStringLiteral("receiveFileNameLabel"));
    fileName_->setAlignment(Qt::AlignCenter);
    fileName_->setTextFormat(Qt::PlainText);
    cancel_ = makeTipButton(this, QStringLiteral("cancelBtn"), QXLocalized("CancelButton"));
    save_ = makeTipButton(this, QStringLiteral("saveBtn"), QXLocalized("ReceiveFile_Save"));
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(save_, &QPushButton::clicked, this, [this] { saveBtnClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(tips_, 1);
    layout->addWidget(fileName_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel_);
    row->addSpacing(16);
    row->addWidget(save_);
    row->addStretch();
    layout->addLayout(row);
}

// With one of the three texts empty the call changes nothing, and the previous offer stays in the
// labels and fields.
void ReceiveFileWindowController::updateUI(const QString& serverName, const QString& file, const QString& url)
{
    if (serverName.isEmpty() || file.isEmpty() || url.isEmpty())
        return;
    serverName_ = serverName;
    fileNameText_ = file;
    url_ = url;
    const QString format = QXLocalized("ReceiveFile_Tips");
    // The sentence and the name are escaped separately so that the name can still be found: "A&B"
    // is "A&amp;B" in both. The first match gets the colour; the rest of the sentence stays
    // escaped text.
    QString text = format.arg(serverName).toHtmlEscaped();
    const QString name = serverName.toHtmlEscaped();
    const qsizetype at = text.indexOf(name);
    if (at >= 0)
        text.replace(at, name.size(), QStringLiteral("<span style=\"color:#e16549\">%1</span>").arg(name));
    tips_->setText(text);
    // Built from the unescaped sentence, so that assistive tools read neither entities nor the
    // span.
    tips_->setAccessibleName(format.arg(serverName));
    fileName_->setText(file);
    fileName_->setAccessibleName(file);
}

void ReceiveFileWindowController::showWindow()
{
    show();
    raise();
    // The window lives as long as the process: the timer is made for each offer, so that it runs on
    // the timing in place when the offer comes.
    showTimer_.emplace(Timing::main());
    showTimer_->start(kOfferTimeout, [this] { showTimerOutPack(); });
}

// Runs when the offer timer expires. The delegate hears 2 before the window closes.
void ReceiveFileWindowController::showTimerOutPack()
{
    if (delegate_)
        delegate_->buttonClickEvent(2);
    close();
}

void ReceiveFileWindowController::cancelBtnClickAction()
{
    showTimer_.reset(); // answered: the time-out goes
    if (delegate_)
        delegate_->buttonClickEvent(0);
    close();
}

QString ReceiveFileWindowController::proposedName(const QString& offered)
{
    return ConnectedSession::offeredFileName(offered);
}

void ReceiveFileWindowController::saveBtnClickAction()
{
    showTimer_.reset(); // answered: the time-out goes
    close();
    if (!savePanel())
        savePanel() = std::make_shared<FileDialogSavePanel>();
    auto* main = qobject_cast<QWidget*>(QuorixGlobal::getOnlyWindow());
    // Copied now, because a new offer may overwrite the fields while the panel is open; the answer
    // must belong to the offer that was accepted.
    const QString url = url_;
    const QString name = proposedName(fileNameText_);
    // The answer may come much later. The guarded pointer and the delegate are looked at only
    // then, so an answer that finds either of them gone is dropped.
    QPointer<ReceiveFileWindowController> self = this;
    savePanel()->ask(main, name, [self, url, name](const QString& path) {
        if (!self || !self->delegate_)
            return;
        if (path.isEmpty())
            self->delegate_->buttonClickEvent(0);
        else
            self->delegate_->saveOffer(url, name, path);
    });
}

void ReceiveFileWindowController::setSavePanel(std::shared_ptr<SaveFilePanel> panel) { savePanel() = std::move(panel); }

} // namespace quorix
