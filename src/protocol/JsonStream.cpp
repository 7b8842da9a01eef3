#include "protocol/JsonStream.h"

#include "base/Log.h"

#include <algorithm>

namespace quorix {

JsonStreamFramer::JsonStreamFramer(qsizetype maxValue, Start start, const char* logName)
    : maxValue_(maxValue), start_(start), logName_(logName)
{
}

void JsonStreamFramer::clear()
{
    buffer_.clear();
    head_ = scanned_ = 0;
    inValue_ = inText_ = escaped_ = false;
    depth_ = 0;
}

qsizetype JsonStreamFramer::findStart(qsizetype from) const
{
    const char* data = buffer_.constData();
    for (qsizetype i = from; i < buffer_.size(); ++i) {
        const char c = data[i];
        if (start_ == Start::Bracket) {
            if (c == '{' || c == '[')
                return i;
        } else if (c == '{' && i + 1 < buffer_.size() && data[i + 1] == '"') {
            return i;
        }
    }
    return -1;
}

bool JsonStreamFramer::scan()
{
    const char* data = buffer_.constData();
    // Never past the longest value: what follows an oversized one is scanned afresh.
    const qsizetype end = std::min(buffer_.size(), head_ + maxValue_ + 1);
    for (; scanned_ < end; ++scanned_) {
        const char c = data[scanned_];
        if (inText_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inText_ = false;
        } else if (c == '"') {
            inText_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            ++scanned_;
            return true;
        }
    }
    return false;
}

std::vector<QByteArray> JsonStreamFramer::take(const QByteArray& chunk)
{
    std::vector<QByteArray> values;
    buffer_ += chunk;
    for (;;) {
        if (!inValue_) {
            const qsizetype start = findStart(head_);
            if (start < 0) {
                // Nothing opens a value; only a brace at the very end may still become one.
                head_ = buffer_.size();
                if (start_ == Start::ObjectWithKey && !buffer_.isEmpty() && buffer_.back() == '{')
                    --head_;
                break;
            }
            head_ = scanned_ = start;
            inValue_ = true;
            depth_ = 0;
            inText_ = escaped_ = false;
        }
        if (scan()) {
            values.push_back(buffer_.mid(head_, scanned_ - head_));
            head_ = scanned_;
            inValue_ = false;
            continue;
        }
        if (scanned_ - head_ > maxValue_) {
            QX_LOGW("{} dropped {} bytes of a message that does not end", logName_, scanned_ - head_);
            head_ = scanned_;
            inValue_ = false;
            continue;
        }
        break;
    }
    // Keep only the open value (or the possible start of one).
    if (head_ > 0) {
        buffer_.remove(0, head_);
        scanned_ = inValue_ ? scanned_ - head_ : 0;
        head_ = 0;
    }
    return values;
}

} // namespace quorix
