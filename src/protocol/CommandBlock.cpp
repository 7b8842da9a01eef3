#include "protocol/CommandBlock.h"

#include "base/Log.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quorix {

namespace CommandBlock {

QString argumentValue(QString value)
{
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}

QByteArray build(const QString& name, const QStringList& arguments)
{
    QString text = argumentValue(name) + QLatin1String("\r\n");
    for (const QString& argument : arguments)
        text += argumentValue(argument) + QLatin1String("\r\n");
    text += QLatin1String("\r\n");
    return text.toUtf8();
}

QString logText(const QByteArray& block)
{
    static const QByteArray passwordCheck = "CHECKPASSWORD\r\n";
    static const QByteArray typedText = "CONTENT\r\n";
    if (block.startsWith(passwordCheck))
        return QStringLiteral("CHECKPASSWORD\r\n***\r\n\r\n");
    if (block.startsWith(typedText)) {
        // "CONTENT", the kind, then "<length> <text>": the text stays out of the log.
        const QList<QByteArray> lines = block.split('\n');
        const QByteArray kind = lines.value(1).trimmed();
        const QByteArray body = lines.value(2).endsWith('\r') ? lines.value(2).chopped(1) : lines.value(2);
        const qsizetype space = body.indexOf(' ');
        const qsizetype bytes = space < 0 ? 0 : body.size() - space - 1;
        return QStringLiteral("CONTENT\r\n%1\r\n(%2 bytes of typed text)\r\n\r\n").arg(QString::fromLatin1(kind)).arg(bytes);
    }
    return QString::fromUtf8(block);
}

} // namespace CommandBlock

namespace {
// Receivers may end their answer with line ends or a terminating zero byte.
QByteArray withoutTrailingFill(QByteArray text)
{
    while (!text.isEmpty()) {
        const char c = text.back();
        if (c != '\0' && c != ' ' && c != '\r' && c != '\n' && c != '\t')
            break;
        text.chop(1);
    }
    return text;
}
} // namespace

bool ServerInfoReply::take(const QByteArray& chunk)
{
    gathered_ += chunk;
    if (gathered_.size() > kMaxBytes) {
        QX_LOGW("getServerInfo reply over {} bytes without a complete object, dropped", kMaxBytes);
        gathered_.clear();
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(withoutTrailingFill(gathered_), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    gathered_ = withoutTrailingFill(gathered_);
    return true;
}

PasswordReply::Verdict PasswordReply::take(const QByteArray& chunk)
{
    gathered_ += chunk;
    if (gathered_.contains("failed") || gathered_.contains("falied"))
        return Verdict::Refused;
    if (gathered_.contains("success"))
        return Verdict::Accepted;
    if (gathered_.size() > kMaxBytes) {
        QX_LOGW("CHECKPASSWORD reply over {} bytes without an answer, dropped", kMaxBytes);
        // Keep the tail, which may hold the start of a word cut by the network.
        gathered_ = gathered_.right(8);
    }
    return Verdict::Undecided;
}

} // namespace quorix
