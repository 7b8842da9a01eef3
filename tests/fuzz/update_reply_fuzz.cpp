// The update check's answer: a status, a content type and a body from the server. Whatever it
// holds, the answer is read into one action, and an update is only offered with an http or https
// package address.
#include "FuzzInput.h"
#include "update/UpdateReply.h"

#include <cstdint>
#include <cstdlib>

using namespace quorix::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    const int status = 150 + in.byte() % 200;
    static const char* const types[] = {"application/json", "text/html; charset=utf-8", "text/json", "text/javascript", "text/plain"};
    const QByteArray type(types[in.byte() % 5]);
    const std::string_view body = in.rest();
    const UpdateReply reply = UpdateReply::parse(status, type, QByteArray(body.data(), qsizetype(body.size())));
    if (reply.action == UpdateReply::Action::Ask || reply.action == UpdateReply::Action::Force) {
        const QString scheme = reply.packageUrl.scheme();
        if (!reply.packageUrl.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            std::abort();
    }
    if (reply.action != UpdateReply::Action::Failure && (status < 200 || status > 299))
        std::abort();
    packageAddress(QString::fromUtf8(body.data(), qsizetype(body.size())));
    return 0;
}
