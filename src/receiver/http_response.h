#pragma once
// A response being built: status line, headers, then Content-Length and the body (or the empty
// line alone when there is no body).
#include <string>

namespace quorix::airplay {

struct http_response {
    bool complete = false;
    bool disconnect = false;
    std::string data;
};

// `code` from 100 to 999; none otherwise.
http_response* http_response_init(const char* protocol, int code, const char* message);
void http_response_add_header(http_response* response, const char* name, const char* value);
void http_response_finish(http_response* response, const char* data, int datalen);
void http_response_set_disconnect(http_response* response, int disconnect);
int http_response_get_disconnect(const http_response* response);
// The bytes to send; none before finish.
const char* http_response_get_data(const http_response* response, int* datalen);
void http_response_destroy(http_response* response);

} // namespace quorix::airplay
