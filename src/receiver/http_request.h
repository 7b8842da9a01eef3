#pragma once
// One HTTP or RTSP request, parsed incrementally. Feed bytes as they arrive; the parser stops at
// the end of the first complete message and reports how many input bytes lie beyond it, so that
// pipelined requests are handled one after the other with a new request each.
//
// Accepted: METHOD SP target SP (RTSP/1.0 | HTTP/1.0 | HTTP/1.1), header lines "Name: value"
// (CR LF or LF line ends, folded continuation lines joined), and a body of exactly Content-Length
// bytes. Sizes are bounded (see the limits below); going past one is a parse error.
#include <cstddef>
#include <string>
#include <vector>

namespace quorix::airplay {

inline constexpr std::size_t kHttpMaxUrl = 4096;
inline constexpr std::size_t kHttpMaxMethod = 32;
inline constexpr std::size_t kHttpMaxHeaderLine = 8192;
inline constexpr std::size_t kHttpMaxHeaderBytes = 65536;
inline constexpr std::size_t kHttpMaxHeaders = 100;
inline constexpr std::size_t kHttpMaxBody = 4 * 1024 * 1024;

struct http_request {
    enum class Stage { RequestLine, Headers, Body, Complete, Error };
    Stage stage = Stage::RequestLine;
    std::string line;          // the line being collected
    std::string method;        // set when the message is complete
    std::string pending_method;
    std::string url;
    std::string protocol;
    std::vector<std::string> headers; // name, value, name, value, ...
    std::size_t header_bytes = 0;
    std::string data;
    std::size_t content_length = 0;
    bool complete = false;
    const char* error_name = nullptr;
};

http_request* http_request_init();
void http_request_destroy(http_request* request);

// Feeds `length` bytes; returns the number of bytes after the end of a message that completed in
// them (0 when the input was used up without completing one, or on error).
int http_request_add_data(http_request* request, const char* data, int length);

int http_request_is_complete(const http_request* request);
int http_request_has_error(const http_request* request);
const char* http_request_get_error_name(const http_request* request);
const char* http_request_get_method(const http_request* request);
const char* http_request_get_url(const http_request* request);
const char* http_request_get_protocol(const http_request* request);
// The value of the first header of that name (compared without regard to case), or null.
const char* http_request_get_header(const http_request* request, const char* name);
int http_request_get_header_count(const http_request* request);
const char* http_request_get_data(const http_request* request, int* datalen);

} // namespace quorix::airplay
