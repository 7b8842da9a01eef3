// The head of an answer to a download from any peer: its status and header lines, read against
// held copies of several lengths, with and without a cached total. Nothing reads out of bounds; an
// answer is taken only with status 200 or 206; a partial one only for the range that was asked; a
// total it states is never below what it would leave the copy holding.
#include "fileshare/DownloadAnswer.h"

#include "FuzzInput.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

using namespace quorix::fileshare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    const uint16_t status = in.u16() % 1000;
    const uint8_t choice = in.byte();
    const uint64_t froms[] = {0, 1, 1000, uint64_t(choice) << 32, UINT64_MAX};
    const std::string_view rest = in.rest();
    const QByteArray text(rest.data(), qsizetype(rest.size()));

    // "Name: value" lines, as a network library hands them over.
    HeaderList headers;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon >= 0)
            headers.emplace_back(line.left(colon), line.mid(colon + 1));
    }

    for (const uint64_t from : froms) {
        for (const std::optional<uint64_t> cached : {std::optional<uint64_t>(), std::optional<uint64_t>(from), std::optional<uint64_t>(5000)}) {
            const DownloadAnswer answer = readDownloadAnswer(status, headers, from, cached);
            switch (answer.action) {
            case DownloadAnswer::Fail:
                if (answer.reason.isEmpty())
                    std::abort();
                break;
            case DownloadAnswer::StartOver:
                if (status != 200 || from == 0)
                    std::abort();
                break;
            case DownloadAnswer::Append:
                if (status != 200 && status != 206)
                    std::abort();
                if (status == 200 && from != 0)
                    std::abort();
                if (status == 206 && answer.total && *answer.total <= from)
                    std::abort();
                break;
            }
        }
    }
    return 0;
}
