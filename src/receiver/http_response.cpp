/*
 * Builds a reply as one growing string that can be sent in a single piece. Init writes the status
 * line, headers are appended in call order, and finish adds the body and locks the text. The
 * caller owns the response and must destroy it after using its bytes.
 */
#include "receiver/http_response.h"

#include <spdlog/fmt/fmt.h>

namespace quorix::airplay {

http_response* http_response_init(const char* protocol, int code, const char* message)
{
    if (protocol == nullptr || message == nullptr || code < 100 || code > 999)
        return nullptr;
    auto* response = new http_response;
    response->data.reserve(4096);
    fmt::format_to(std::back_inserter(response->data), "{} {} {}\r\n", protocol, code, message);
    return response;
}

void http_response_add_header(http_response* response, const char* name, const char* value)
{
    // After finish the empty line is already written, so a late header would land in the body.
    if (response->complete)
        return;
    // A value taken from a request must not be able to start a header of its own.
    auto appendClean = [response](const char* text) {
        for (const char* c = text; *c != '\0'; ++c)
            if (*c != '\r' && *c != '\n')
                response->data.push_back(*c);
    };
    appendClean(name);
    response->data.append(": ");
    appendClean(value);
    response->data.append("\r\n");
}

void http_response_finish(http_response* response, const char* data, int datalen)
{
    if (response->complete)
        return;
    if (data != nullptr && datalen > 0) {
        // The length header and the empty line go in just before the body, so callers should not
        // add a Content-Length themselves.
        fmt::format_to(std::back_inserter(response->data), "Content-Length: {}\r\n\r\n", datalen);
        response->data.append(data, std::size_t(datalen));
    } else {
        response->data.append("\r\n");
    }
    response->complete = true;
}

void http_response_set_disconnect(http_response* response, int disconnect)
{
    // Only a flag for the sender: it changes no bytes and can be set before or after finish.
    response->disconnect = disconnect != 0;
}

int http_response_get_disconnect(const http_response* response)
{
    return response->disconnect;
}

const char* http_response_get_data(const http_response* response, int* datalen)
{
    if (!response->complete) {
        *datalen = 0;
        return nullptr;
    }
    *datalen = int(response->data.size());
    return response->data.data();
}

void http_response_destroy(http_response* response)
{
    delete response;
}

} // namespace quorix::airplay
