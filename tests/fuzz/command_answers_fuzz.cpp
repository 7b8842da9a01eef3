// The command port's answers (TCP 8121) as the receiver may send them, cut anywhere: the
// "getServerInfo" object and the "CHECKPASSWORD" verdict. Gathering stays within its bound.
#include "FuzzInput.h"
#include "FuzzQuietLog.h"

#include "protocol/CommandBlock.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    ServerInfoReply serverInfo;
    PasswordReply password;
    for (const std::string_view read : fuzz::reads(in)) {
        const QByteArray chunk = QByteArray::fromRawData(read.data(), qsizetype(read.size()));
        if (serverInfo.take(chunk))
            serverInfo = ServerInfoReply();
        if (password.take(chunk) != PasswordReply::Verdict::Undecided)
            password = PasswordReply();
        if (serverInfo.bytes().size() > ServerInfoReply::kMaxBytes)
            std::abort();
    }
    (void)CommandBlock::logText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
