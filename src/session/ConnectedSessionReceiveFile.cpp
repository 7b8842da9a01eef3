// Files the receiver offers: the offer shown in the receive-file window, the answers that go back
// on the master-control channel, and the download of a saved offer with its progress and result.
// Every offer is answered: 0 declined, 2 timed out, 1 once a download really runs (0 when none
// can), and a running download's end as {"shareFileStatus": 1 or 0}.
#include "session/ConnectedSession.h"

#include "base/Log.h"
#include "control/ConnectManage.h"
#include "model/DataManage.h"
#include "session/ConnectedSessionView.h"

#include <QUrl>

namespace quorix {

QString ConnectedSession::offeredFileName(const QString& name, const QString& url)
{
    auto lastComponent = [](QString text) {
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        text = text.section(QLatin1Char('/'), -1);
        QString clean;
        for (const QChar c : text)
            if (c.category() != QChar::Other_Control && c != QChar(0))
                clean += c;
        clean = clean.trimmed();
        return clean == QLatin1String(".") || clean == QLatin1String("..") ? QString() : clean;
    };
    QString file = lastComponent(name);
    if (file.isEmpty() && !url.isEmpty())
        file = lastComponent(QUrl(url).path(QUrl::FullyDecoded));
    return file;
}

void ConnectedSession::requestShareFile(const QVariantMap& message)
{
    later([this, message] {
        const QString url = message.value(QStringLiteral("requestShareFile")).toString();
        const QString mime = message.value(QStringLiteral("mime")).toString();
        const QString offered = message.value(QStringLiteral("name")).toString();
        QX_LOGI("server share file name = {}, url = {}, mime = {}", offered.toStdString(), url.toStdString(), mime.toStdString());
        const auto device = DataManage::sharedDataManage().curConnectDevice();
        view_.showReceiveFileWindow(device ? device->mDevicename() : QString(), offeredFileName(offered, url), url);
    });
}

void ConnectedSession::buttonClickEvent(int64_t answer) { ConnectManage::sharedConnectManage().replyShareFile(answer); }

void ConnectedSession::receiveFileSaved(const QString& url, const QString& fileName, const QString& path)
{
    QX_LOGI("savePath ={}", path.toStdString());
    // A download that runs replaces the earlier one, whose end is then reported as cancelled.
    std::weak_ptr<int> alive = alive_;
    QString reason;
    const bool started = parts_.fileReceiver->startDownload(
        url, path,
        [this, alive, fileName](const QString& failure, bool cancelled) {
            if (alive.lock())
                receiveFileEnded(fileName, failure, cancelled);
        },
        &reason);
    if (!started) {
        QX_LOGW("the offer of {} is refused: {}", fileName.toStdString(), reason.toStdString());
        ConnectManage::sharedConnectManage().replyShareFile(0);
        view_.showReceiveFileResult(fileName, reason);
        return;
    }
    ConnectManage::sharedConnectManage().replyShareFile(1);
    receivingFileName_ = fileName;
    showReceiveProgress();
    receiveProgressTimer_.startRepeating(kReceiveProgressInterval, [this] { showReceiveProgress(); });
}

void ConnectedSession::showReceiveProgress()
{
    const SessionFileReceiver::Progress progress = parts_.fileReceiver->progress();
    view_.showReceiveProgress(receivingFileName_, progress.received, progress.total);
}

void ConnectedSession::cancelReceiveFile()
{
    if (parts_.fileReceiver->isDownloading())
        parts_.fileReceiver->cancelDownload();
}

void ConnectedSession::receiveFileEnded(const QString& fileName, const QString& failure, bool cancelled)
{
    // The end of a download that a newer one replaced leaves the window to the newer one.
    const bool newerRuns = parts_.fileReceiver->isDownloading();
    if (!newerRuns)
        receiveProgressTimer_.stop();
    if (failure.isEmpty()) {
        QX_LOGI("{{download end--------------}}");
        downloadStatChanged(1);
    } else {
        QX_LOGW("download error:{}", failure.toStdString());
        downloadStatChanged(0);
    }
    if (newerRuns)
        return;
    if (cancelled)
        view_.closeReceiveProgress();
    else
        view_.showReceiveFileResult(fileName, failure);
}

void ConnectedSession::downloadStatChanged(int64_t status)
{
    ConnectManage::sharedConnectManage().replyShareFileStatus(status);
}

} // namespace quorix
