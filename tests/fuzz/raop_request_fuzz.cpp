// The embedded receiver's whole handling of requests on its control port (TCP 51040), driven
// through one connection object without sockets: the bytes of a connection, cut anywhere, go
// through the request parser, and every complete request through the RTSP handler (challenge,
// Digest check, ANNOUNCE with its SDP and keys, SETUP and TEARDOWN with their property lists,
// FLUSH, SET_PARAMETER, GET_PARAMETER, POST). Every request is answered with a whole RTSP
// response that echoes its CSeq, and a response asking to close ends the connection.
#include "FuzzInput.h"

#include "base/FdkAac.h"
#include "receiver/http_request.h"
#include "receiver/http_response.h"
#include "receiver/raop.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace quorix::airplay;

namespace {

// A small key keeps the signatures of challenges cheap; the code paths are those of any key.
constexpr const char* kPem =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIBOQIBAAJBAMVtBjzLSM1esnA5ZnXqTghUJWdIK4kPoPHLN4z9WfP5voYBX+Sd\n"
    "tbZ0WS/SxVlPIph0dN7i3bKVBbHTxxrMIqsCAwEAAQI/R7hTi8JNsE22hQ5VKoDz\n"
    "2BK5g8u0BRaoYS5x/8YJ55cu+qNVkFo0G2VtaE3OmQrmxxKAAZ6XV1EGx0JrljIh\n"
    "AiEA7u5+gEmZnVjpYF4gImSkk/7+VJfaz5ErNLq/OiQmupECIQDTh3yBdVdQ6Edv\n"
    "uanJw4gmfgG/t5ALfIGUJRbBsCIPewIhAKApWLzwGTwDbLU/gzTq1/Oo+52DCZcY\n"
    "DalUAXmc4CUxAiB8Jpwz22wZJ4uuDnmR2zqQ5QofvRxFMZlYGwClQ7xp+wIgXXC3\n"
    "uGp/AMHjZFWJ7kwTDkMQhc5D2wHK2mwS9XeTFns=\n"
    "-----END RSA PRIVATE KEY-----\n";

void* audioInit(void*, void*, int, int, int, const char*, int) { return nullptr; }
void audioProcess(void*, void*, void*, const char*, const void*, int, int) {}
void audioDestroy(void*, void*, void*, const char*, int) {}
void onIp(const char* ip)
{
    if (std::strlen(ip) >= 32)
        std::abort();
}
void onTeardown(const char* ip, void*) { onIp(ip); }
void onLog(void*, int, const char* text) { (void)std::strlen(text); }

raop_s* makeReceiver(const char* password)
{
    raop_callbacks_s callbacks;
    callbacks.audio_init = audioInit;
    callbacks.audio_process = audioProcess;
    callbacks.audio_destroy = audioDestroy;
    callbacks.video_setup = onIp;
    callbacks.video_close = onIp;
    callbacks.video_teardown = onTeardown;
    callbacks.options_hook = onIp;
    raop_s* raop = raop_init(1, &callbacks, kPem);
    if (raop == nullptr)
        std::abort();
    raop_set_log_level(raop, LOGGER_DEBUG);
    raop_set_log_callback(raop, onLog, nullptr);
    // An audio SETUP makes its RTP sockets on this address: one that is no address, so that none
    // is bound and no thread starts.
    raop->listen_address = "no-network";
    std::strcpy(raop->password, password);
    return raop;
}

// Two receivers for the whole run (making one reads the key): without and with a password.
raop_s* receiver(bool withPassword)
{
    static raop_s* const open = makeReceiver("");
    static raop_s* const guarded = makeReceiver("pw");
    return withPassword ? guarded : open;
}

// An ANNOUNCE of AAC-ELD sound opens a decoder, which loads the AAC library: it stays loaded for
// the whole run instead of being loaded and unloaded for every input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const auto fdk = quorix::FdkAac::load();
    return 0;
}

using Request = std::unique_ptr<http_request, void (*)(http_request*)>;
using Connection = std::unique_ptr<void, void (*)(void*)>;

// Handles one complete request; false when the connection ends with it.
bool answer(void* conn, http_request* request)
{
    http_response* response = nullptr;
    raop_handle_request(conn, request, &response);
    const char* cseq = http_request_get_header(request, "CSeq");
    if (response == nullptr) // nothing to answer without a method or a CSeq
        return cseq == nullptr ? true : (std::abort(), false);
    int length = 0;
    const char* data = http_response_get_data(response, &length);
    const std::string_view text(data != nullptr ? data : "", size_t(length > 0 ? length : 0));
    // The CSeq comes back as sent, less any line break in it.
    std::string echoed = "CSeq: ";
    for (const char* c = cseq; *c != '\0'; ++c)
        if (*c != '\r' && *c != '\n')
            echoed += *c;
    echoed += "\r\n";
    if (text.substr(0, 9) != "RTSP/1.0 " || text.find("\r\n\r\n") == std::string_view::npos
        || text.find(echoed) == std::string_view::npos)
        std::abort();
    const bool more = http_response_get_disconnect(response) == 0;
    http_response_destroy(response);
    return more;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    const unsigned char local[16] = {10, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const unsigned char remote[16] = {10, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const int addressLength = setup & 2 ? 16 : 4;
    Connection conn(conn_init(receiver(setup & 1), local, addressLength, remote, addressLength), raop_conn_destroy);
    if (!conn)
        std::abort();
    Request request(http_request_init(), http_request_destroy);
    for (std::string_view read : quorix::fuzz::reads(in)) {
        while (!read.empty()) {
            const int rest = http_request_add_data(request.get(), read.data(), int(read.size()));
            if (http_request_has_error(request.get()))
                return 0; // the server closes the connection
            if (rest < 0 || size_t(rest) > read.size())
                std::abort();
            if (!http_request_is_complete(request.get()))
                break;
            if (!answer(conn.get(), request.get()))
                return 0;
            read.remove_prefix(read.size() - size_t(rest));
            request.reset(http_request_init());
        }
    }
    return 0;
}
