#pragma once
// What a resumable download does with the head of the answer to its request "GET <url>" with
// "Range: bytes=<from>-", where <from> bytes of an unfinished copy are already held. 206 with the
// range that was asked for appends; 200 sends the whole file, so a copy that was started is begun
// again; any other status, a range other than the one asked for, or lengths that are malformed or
// contradict each other fail the download. The answer's lengths come from the peer and are
// checked before anything is written.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorix::fileshare {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

struct DownloadAnswer {
    enum Action {
        Append,    // the body continues the copy at byte <from>
        StartOver, // the body is the whole file: the copy is emptied first
        Fail,
    };
    Action action = Fail;
    // The length of the whole file once the body has been written, when known.
    std::optional<uint64_t> total;
    // What went wrong, for the user and the log (Fail only).
    QString reason;
};

// `cachedTotal`: the length that an earlier answer for the same address gave (the length cache),
// preferred to what a later partial answer states so that every attempt reports the same total.
DownloadAnswer readDownloadAnswer(int status, const HeaderList& headers, uint64_t from, std::optional<uint64_t> cachedTotal);

} // namespace quorix::fileshare

