/*
 * Shows one download at a time in a shared window that switches between a running and a finished
 * state. showProgress and showResult fill the same labels, bar and button, and set the flag that
 * decides what a click means. While running, the button closes the window and calls the cancel
 * handler; after a result it only closes. Neither method shows the window itself.
 */
#include "ui/session/ReceiveProgressWindowController.h"

#include "base/Localization.h"
#include "ui/kit/FlatButton.h"
#include "ui/kit/TipLayout.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quorix {

namespace {

// Qt's formatter takes a signed size; without the limit a count above INT64_MAX would turn
// negative.
QString sizeText(uint64_t bytes) { return QLocale::system().formattedDataSize(qint64(std::min<uint64_t>(bytes, INT64_MAX))); }

// The product is formed in floating point because received * 100 could overflow 64 bits. The cut
// to int rounds down, so 999 of 1000 gives 99. A total of 0 counts as complete, which also avoids
// the division by zero.
int percentOf(uint64_t received, uint64_t total)
{
    if (total == 0 || received >= total)
        return 100;
    return int(static_cast<long double>(received) * 100 / static_cast<long double>(total));
}

} // namespace

ReceiveProgressWindowController* ReceiveProgressWindowController::sharedReceiveProgressWindow()
{
    return sharedInstance<ReceiveProgressWindowController>();
}

ReceiveProgressWindowController::ReceiveProgressWindowController()
{
    setObjectName(QStringLiteral("ReceiveProgressWindowController"));
    setWindowTitle(QXLocalized("ReceiveFile_ProgressTitle"));
    setAccessibleName(windowTitle());
    useTipLook();
    resize(420, 190);
    name_ = makeTipText(this, QStringLiteral("receiveProgressNameLabel"));
    name_->setTextFormat(Qt::PlainText);
    text_ = makeTipText(this, QStringLiteral("receiveProgressLabel"));
    text_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("receiveProgressBar"));
    bar_->setAccessibleName(QXLocalized("ReceiveFile_ProgressTitle"));
    bar_->setRange(0, 100);
    button_ = makeTipButton(this, QStringLiteral("receiveProgressButton"), QXLocalized("CancelButton"));
    connect(button_, &QPushButton::clicked, this, [this] { buttonClickAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(name_);
    layout->addWidget(bar_);
    layout->addWidget(text_, 1);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
}

QString ReceiveProgressWindowController::progressText(uint64_t received, std::optional<uint64_t> total)
{
    if (!total)
        return QXLocalized("ReceiveFile_ProgressUnknown").arg(sizeText(received));
    // Both sizes are put in by one call and the percentage goes into the place that is left: 512
    // of 2048 bytes gives 25.
    return QXLocalized("ReceiveFile_Progress").arg(sizeText(received), sizeText(*total)).arg(percentOf(received, *total));
}

void ReceiveProgressWindowController::showProgress(const QString& fileName, uint64_t received, std::optional<uint64_t> total)
{
    running_ = true;
    name_->setText(fileName);
    name_->setAccessibleName(fileName);
    const QString text = progressText(received, total);
    text_->setText(text);
    text_->setAccessibleName(text);
    if (total) {
        bar_->setRange(0, 100);
        bar_->setValue(percentOf(received, *total));
    } else {
        // An empty range makes Qt draw a moving bar with no percentage. The branch above sets 0 to
        // 100 again once a total is known.
        bar_->setRange(0, 0); // busy
    }
    // A failure shown earlier has hidden the bar, and the window is used again.
    bar_->show();
    button_->setTitle(QXLocalized("CancelButton"));
    button_->setAccessibleName(QXLocalized("CancelButton"));
}

void ReceiveProgressWindowController::showResult(const QString& fileName, const QString& failure)
{
    running_ = false;
    name_->setText(fileName);
    name_->setAccessibleName(fileName);
    // Name and reason are filled in together; with two separate calls, a "%2" within the file name
    // would be replaced by the reason.
    const QString text = failure.isEmpty() ? QXLocalized("ReceiveFile_Done") : QXLocalized("ReceiveFile_Failed").arg(fileName, failure);
    text_->setText(text);
    text_->setAccessibleName(text);
    if (failure.isEmpty()) {
        // The range may still be the busy one if the total was never known, and 100 would not fit
        // in it.
        bar_->setRange(0, 100);
        bar_->setValue(100);
    } else {
        bar_->hide();
    }
    button_->setTitle(QXLocalized("ReceiveFile_CloseButton"));
    button_->setAccessibleName(QXLocalized("ReceiveFile_CloseButton"));
}

void ReceiveProgressWindowController::buttonClickAction()
{
    // Read before closing, so that nothing close() sets off can change what this click meant. The
    // handler then runs with the window already closed.
    const bool cancel = running_;
    close();
    if (cancel && cancel_)
        cancel_();
}

} // namespace quorix
