#include "protocol/CommandBlock.h"

#include "base/Log.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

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
bool isFill(char c)
{
    return c == '\0' || c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

qsizetype lengthWithoutTrailingFill(const QByteArray& text)
{
    qsizetype n = text.size();
    while (n > 0 && isFill(text.at(n - 1)))
        --n;
    return n;
}
} // namespace

void ServerInfoReply::restart()
{
    gathered_.clear();
    depth_ = 0;
    inString_ = escaped_ = closed_ = hopeless_ = false;
}

bool ServerInfoReply::take(const QByteArray& chunk)
{
    gathered_ += chunk;
    if (gathered_.size() > kMaxBytes) {
        QX_LOGW("getServerInfo reply over {} bytes without a complete object, dropped", kMaxBytes);
        restart();
        return false;
    }
    // An object's text ends with its outermost closing brace (then fill); before that brace its
    // braces never balance, so that is the only moment the text may parse.
    for (const char c : chunk) {
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            continue;
        }
        if (c == '"') {
            inString_ = true;
        } else if (c == '{') {
            ++depth_;
        } else if (c == '}') {
            if (--depth_ < 0)
                hopeless_ = true;
            closed_ = depth_ == 0;
            continue;
        }
        if (!isFill(c))
            closed_ = false;
    }
    if (hopeless_ || !closed_)
        return false;
    const qsizetype length = lengthWithoutTrailingFill(gathered_);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(gathered_.constData(), length), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        hopeless_ = true; // more text after the outermost braces cannot mend it
        return false;
    }
    gathered_.truncate(length);
    return true;
}

PasswordReply::Verdict PasswordReply::take(const QByteArray& chunk)
{
    static constexpr qsizetype kLongestWord = 7; // "success"
    const qsizetype from = std::max<qsizetype>(0, gathered_.size() - (kLongestWord - 1));
    gathered_ += chunk;
    const QByteArrayView fresh = QByteArrayView(gathered_).sliced(from);
    refused_ = refused_ || fresh.contains("failed") || fresh.contains("falied");
    accepted_ = accepted_ || fresh.contains("success");
    if (refused_)
        return Verdict::Refused;
    if (accepted_)
        return Verdict::Accepted;
    if (gathered_.size() > kMaxBytes) {
        QX_LOGW("CHECKPASSWORD reply over {} bytes without an answer, dropped", kMaxBytes);
        // Keep the tail, which may hold the start of a word cut by the network.
        gathered_ = gathered_.right(8);
    }
    return Verdict::Undecided;
}

} // namespace quorix
