/*
 * Decides from status and headers alone how a resumable download goes on: append, start over or
 * fail. The Content-Length is checked first, whatever the status; a 200 is then settled at once,
 * while a 206 must pass a chain of Content-Range checks. Each failed check returns through the
 * same helper, so a Fail carries its reason and no total.
 */
#include "fileshare/DownloadAnswer.h"

#include "fileshare/HttpMessage.h"

namespace quorix::fileshare {

namespace {

DownloadAnswer failure(QString reason)
{
    DownloadAnswer answer;
    answer.action = DownloadAnswer::Fail;
    answer.reason = std::move(reason);
    return answer;
}

// Every value of a header; the names compared without case.
std::vector<QByteArray> valuesOf(const HeaderList& headers, const char* name)
{
    std::vector<QByteArray> values;
    for (const auto& [key, value] : headers)
        if (key.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            values.push_back(value.trimmed());
    return values;
}

// The one "Content-Length": none when absent; a failure when malformed or stated twice differently.
std::optional<uint64_t> contentLength(const HeaderList& headers, bool* malformed)
{
    std::optional<uint64_t> length;
    for (const QByteArray& value : valuesOf(headers, "Content-Length")) {
        const auto parsed = parseDecimal(value);
        // Repeated headers pass if they agree: 500 and 500 give 500, while 500 and 400 are
        // malformed.
        if (!parsed || (length && *length != *parsed)) {
            *malformed = true;
            return std::nullopt;
        }
        length = parsed;
    }
    return length;
}

} // namespace

DownloadAnswer readDownloadAnswer(int status, const HeaderList& headers, uint64_t from, std::optional<uint64_t> cachedTotal)
{
    bool malformed = false;
    const std::optional<uint64_t> length = contentLength(headers, &malformed);
    if (malformed)
        return failure(QStringLiteral("the display sent a malformed Content-Length"));

    if (status == 200) {
        // The whole file from its first byte: the body's own length is the truth.
        DownloadAnswer answer;
        answer.action = from == 0 ? DownloadAnswer::Append : DownloadAnswer::StartOver;
        // Without a stated length, the total an earlier answer gave is all there is; it may be
        // absent too.
        answer.total = length ? length : cachedTotal;
        return answer;
    }
    if (status != 206)
        return failure(QStringLiteral("HTTP status %1").arg(status));

    const std::vector<QByteArray> ranges = valuesOf(headers, "Content-Range");
    if (ranges.size() != 1)
        return failure(QStringLiteral("the display sent a partial answer without one Content-Range"));
    const std::optional<ContentRange> range = parseContentRange(ranges.front());
    if (!range)
        return failure(QStringLiteral("the display sent a malformed Content-Range"));
    if (range->range.first != from)
        return failure(QStringLiteral("the display sent bytes from %1 instead of %2").arg(range->range.first).arg(from));
    // A range of 200-499 has to come with a Content-Length of 300, if one is sent.
    if (length && *length != range->range.length())
        return failure(QStringLiteral("the display's Content-Length and Content-Range disagree"));

    DownloadAnswer answer;
    answer.action = DownloadAnswer::Append;
    answer.total = cachedTotal ? cachedTotal : range->completeLength;
    // With no total stated anywhere, the range is taken to run to the end of the file, as the
    // request was open-ended. The guard keeps last + 1 from wrapping to 0.
    if (!answer.total && range->range.last < UINT64_MAX)
        answer.total = range->range.last + 1;
    // Positions count from 0, so with a total of 500 the last byte allowed is 499.
    if (answer.total && range->range.last >= *answer.total)
        return failure(QStringLiteral("the display sent bytes past the end of the file"));
    return answer;
}

} // namespace quorix::fileshare
