/*
 * Answers the RTSP requests of senders that stream audio or their screen. The HTTP server
 * underneath calls conn_init for a new connection, raop_handle_request for each complete request,
 * raop_conn_activity when it looks for idle connections, and raop_conn_destroy at the end. The
 * request handler checks the password, answers a challenge or picks a branch by method; ANNOUNCE
 * and SETUP replace the connection's audio receiver, which FLUSH and SET_PARAMETER then act on.
 * Connections share one raop_s, whose mutex guards the mirror port and listen address. raop_init
 * comes first, and raop_destroy stops the server before it frees anything.
 */
#include "receiver/raop.h"

#include "receiver/digest.h"
#include "receiver/netutils.h"
#include "receiver/sdp.h"

#include <openssl/crypto.h>
#include <plist/plist.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace quorix::airplay {
namespace {

constexpr const char* kRealm = "airplay";
constexpr const char* kSession = "AFEAEBAE";
constexpr const char* kPublic = "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER";
constexpr std::uint64_t kAudioFormatPcm = 0x1000;
constexpr std::uint64_t kAudioFormatPlain = 0x40000;

// Values of the "type" item in a stream entry. The first two are handled in SETUP; the last is
// looked at only in TEARDOWN.
enum : std::uint64_t { kStreamAudio = 96, kStreamScreen = 110, kStreamPreviewEnd = 119 };

// Freeing a property list node frees everything below it, so only the root of a tree may be held
// by this deleter's pointer.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Gives 0 for a missing item and for one that is not an unsigned integer, so callers cannot tell
// these from a real 0. The item still belongs to the dictionary and is not freed here.
std::uint64_t uintItem(plist_t dict, const char* key)
{
    plist_t item = plist_dict_get_item(dict, key);
    std::uint64_t value = 0;
    if (item != nullptr && plist_get_node_type(item) == PLIST_UINT)
        plist_get_uint_val(item, &value);
    return value;
}

// {"streams": [ {key: value, ...} ]} as a binary property list.
std::string streamsReply(std::initializer_list<std::pair<const char*, std::uint64_t>> fields)
{
    plist_t stream = plist_new_dict();
    for (const auto& [key, value] : fields)
        plist_dict_set_item(stream, key, plist_new_uint(value));
    // Each container takes over the node put into it, the field values into stream, stream into
    // streams, and streams into root. Only root is therefore freed, and the others must not be.
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    const Plist root(plist_new_dict());
    plist_dict_set_item(root.get(), "streams", streams);
    char* bin = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(root.get(), &bin, &len);
    // The text is binary and may contain zero bytes, so it is copied by length. If no output was
    // made, the pointer is still null and the length 0, which gives an empty body.
    std::string out(bin != nullptr ? bin : "", len);
    plist_to_bin_free(bin);
    return out;
}

// Maps the sender's audioFormat to a decoder kind. A format that is not listed, including the 0
// that stands for a missing item, is taken as AAC-ELD.
int audioKind(std::uint64_t audioFormat)
{
    if (audioFormat == kAudioFormatPcm)
        return AUDIO_KIND_PCM;
    if (audioFormat == kAudioFormatPlain)
        return AUDIO_KIND_PLAIN;
    return AUDIO_KIND_AAC_ELD;
}

// IPv4 is written dotted. Longer addresses become two-byte hexadecimal groups without shortening:
// the bytes 20 01 0d b8 start the text "2001:0db8". A full IPv6 address needs 39 characters and
// the terminator.
void formatAddress(const unsigned char* a, int len, char* out, std::size_t size)
{
    if (len == 4) {
        std::snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        return;
    }
    std::string text;
    for (int i = 0; i + 1 < len; i += 2) {
        char group[8];
        std::snprintf(group, sizeof group, i == 0 ? "%02x%02x" : ":%02x%02x", a[i], a[i + 1]);
        text += group;
    }
    std::snprintf(out, size, "%s", text.c_str());
}

// Returns a copy, so the caller can go on using the text after the lock is released, even if
// raop_start stores another address.
std::string bindAddress(raop_s* raop)
{
    std::lock_guard lock(raop->mutex);
    return raop->listen_address;
}

unsigned short mirrorPort(raop_s* raop)
{
    std::lock_guard lock(raop->mutex);
    return raop->mirror_port;
}

// Makes the audio receiver for this connection's peer, bound to the same local address the server
// was told to listen on. An empty address is passed as null. The caller must first release the old
// receiver and must be ready for a null result.
raop_rtp_s* makeRtp(raop_conn_s* conn, int kind)
{
    raop_s* raop = conn->raop;
    const std::string address = bindAddress(raop);
    return raop_rtp_init(raop->logger, &raop->callbacks, kind, conn->remote, conn->remote_len,
                         address.empty() ? nullptr : address.c_str());
}

// Logs the session description and gives the connection a new AAC-ELD receiver. A missing or
// unparsable description leaves the current receiver alone. The receiver is not started here; that
// happens in SETUP.
void handleAnnounce(raop_conn_s* conn, const char* data, int datalen, http_response* res)
{
    raop_s* raop = conn->raop;
    if (data == nullptr || datalen <= 0)
        return;
    sdp_s* sdp = sdp_init(data, datalen);
    if (sdp == nullptr)
        return;
    auto orNone = [](const char* s) { return s != nullptr ? s : "(null)"; };
    auto sizeOf = [](const char* s) { return s != nullptr ? std::strlen(s) : std::size_t(0); };
    logger_log(raop->logger, LOGGER_DEBUG, "connection: {}", orNone(sdp_get_connection(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "rtpmap: {}", orNone(sdp_get_rtpmap(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "fmtp: {}", orNone(sdp_get_fmtp(sdp)));
    // Key material is never logged, only whether it is there and how long it is.
    logger_log(raop->logger, LOGGER_DEBUG, "rsaaeskey: {} characters", sizeOf(sdp_get_rsaaeskey(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "aesiv: {} characters", sizeOf(sdp_get_aesiv(sdp)));
    logger_log(raop->logger, LOGGER_DEBUG, "fpaeskey: {} characters", sizeOf(sdp_get_fpaeskey(sdp)));

    if (sdp_get_fpaeskey(sdp) == nullptr || sdp_get_rsaaeskey(sdp) != nullptr) {
        unsigned char aeskey[16];
        unsigned char aesiv[16];
        const int keylen = rsakey_decrypt(raop->rsakey, aeskey, sizeof aeskey, sdp_get_rsaaeskey(sdp));
        const int ivlen = rsakey_parseiv(raop->rsakey, aesiv, sizeof aesiv, sdp_get_aesiv(sdp));
        logger_log(raop->logger, LOGGER_DEBUG, "aeskeylen: {}", keylen);
        logger_log(raop->logger, LOGGER_DEBUG, "aesivlen: {}", ivlen);
        OPENSSL_cleanse(aeskey, sizeof aeskey);
    }

    // The old receiver goes before the new one is made, so a repeated ANNOUNCE leaves the
    // connection with one receiver at most.
    raop_rtp_destroy(conn->rtp);
    conn->rtp = makeRtp(conn, AUDIO_KIND_AAC_ELD);
    if (conn->rtp == nullptr) {
        logger_log(raop->logger, LOGGER_ERR, "Error initializing the audio decoder");
        // Without a receiver the session cannot carry audio, so the connection is closed after the
        // response.
        http_response_set_disconnect(res, 1);
    }
    sdp_destroy(sdp);
}

// Prepares the first stream listed in the request and returns the reply body with the ports the
// sender should use. A stream type other than screen or audio gets an empty body, but still the
// Session header.
std::string handleSetup(raop_conn_s* conn, const char* ip, const char* data, int datalen, http_response* res)
{
    raop_s* raop = conn->raop;
    const raop_setup_stream_s stream = raop_read_setup_stream(data, datalen);
    std::string body;
    if (stream.type == kStreamScreen) {
        // From now on raop_conn_activity adds the screen stream's count for this connection, so it
        // is not closed as idle while the picture arrives on another socket.
        conn->screen_stream = true;
        if (raop->callbacks.video_setup)
            raop->callbacks.video_setup(ip);
        // Screen data goes to the port stored by raop_set_mirror_port; no socket is opened for it
        // here.
        body = streamsReply({ { "type", kStreamScreen }, { "dataPort", mirrorPort(raop) } });
    } else if (stream.type == kStreamAudio) {
        raop_rtp_destroy(conn->rtp);
        conn->rtp = makeRtp(conn, audioKind(stream.audio_format));
        // raop_rtp_start fills these in. They stay 0 when no receiver could be made, and the reply
        // then carries those zeros.
        unsigned short cport = 0, tport = 0, dport = 0;
        if (conn->rtp != nullptr)
            raop_rtp_start(conn->rtp, 1, 0, 0, &cport, &tport, &dport);
        else
            logger_log(raop->logger, LOGGER_ERR, "Error initializing the audio decoder");
        body = streamsReply({ { "type", kStreamAudio }, { "dataPort", dport }, { "controlPort", cport } });
    }
    http_response_add_header(res, "Session", kSession);
    return body;
}

// Tells the callbacks which stream ended, then ends the connection whatever the type was. A body
// that is empty or not a readable property list matches no stream, so only the closing remains.
// The audio receiver is left to raop_conn_destroy.
void handleTeardown(raop_conn_s* conn, const char* ip, const char* data, int datalen, http_response* res)
{
    raop_s* raop = conn->raop;
    if (data != nullptr && datalen > 0) {
        const raop_setup_stream_s stream = raop_read_setup_stream(data, datalen);
        if (stream.type == kStreamScreen)
            conn->screen_stream = false;
        if (stream.type == kStreamScreen && raop->callbacks.video_close)
            raop->callbacks.video_close(ip);
        else if (stream.type == kStreamPreviewEnd && raop->callbacks.video_teardown)
            raop->callbacks.video_teardown(ip, raop->callbacks.context);
    }
    // The header announces the close to the sender, while the disconnect mark tells the server to
    // carry it out once the response is sent.
    http_response_add_header(res, "Connection", "close");
    http_response_set_disconnect(res, 1);
}

// Passes the sequence number to continue from to the receiver, or -1 when the request names no
// usable one.
void handleFlush(raop_conn_s* conn, const http_request* req)
{
    raop_s* raop = conn->raop;
    int next = -1;
    if (const char* info = http_request_get_header(req, "RTP-Info")) {
        logger_log(raop->logger, LOGGER_INFO, "Flush with RTP-Info: {}", info);
        if (std::strncmp(info, "seq=", 4) == 0) {
            unsigned int seq = 0;
            const char* digits = info + 4;
            // Parsing stops at the first character that is not a digit, so "seq=1234;rtptime=99"
            // gives 1234. RTP sequence numbers have 16 bits, so "seq=70000" is ignored and next
            // stays -1.
            const auto [end, ec] = std::from_chars(digits, digits + std::strlen(digits), seq);
            if (ec == std::errc() && end != digits && seq <= 0xffff)
                next = int(seq);
        }
    }
    if (conn->rtp == nullptr) {
        logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at FLUSH");
        return;
    }
    raop_rtp_flush(conn->rtp, next);
}

// Picks the kind of parameter by an exact match of Content-Type: volume or progress text, cover
// art, or track metadata. Other types, a missing type and values that do not parse change nothing,
// and the sender still gets a normal response. Each kind needs the receiver made by ANNOUNCE or
// SETUP; without one it is logged and dropped.
void handleSetParameter(raop_conn_s* conn, const http_request* req, const char* data, int datalen)
{
    raop_s* raop = conn->raop;
    const char* type = http_request_get_header(req, "Content-Type");
    if (type == nullptr)
        return;
    const std::string_view contentType(type);
    if (contentType == "text/parameters") {
        // The request body is known only by its length. The copy adds the terminator that sscanf
        // below relies on, and a null or empty body becomes an empty text.
        const std::string text(data != nullptr ? data : "", std::size_t(datalen > 0 ? datalen : 0));
        if (conn->rtp == nullptr) {
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER");
            return;
        }
        if (text.rfind("volume: ", 0) == 0) {
            float volume = 0;
            const char* first = text.c_str() + 8;
            // from_chars ignores the locale, so the decimal point is read the same everywhere.
            // "volume: -20.5" followed by a line end gives -20.5, as the 8-character prefix is
            // skipped and what follows the number is not looked at.
            const auto [end, ec] = std::from_chars(first, text.c_str() + text.size(), volume);
            if (ec == std::errc() && end != first)
                raop_rtp_set_volume(conn->rtp, volume);
        } else if (text.rfind("progress: ", 0) == 0) {
            unsigned int start = 0, curr = 0, end = 0;
            // All three numbers are required: "progress: 100/200/900" sets start 100, current 200
            // and end 900, while "progress: 100/200" is dropped.
            if (std::sscanf(text.c_str() + 10, "%u/%u/%u", &start, &curr, &end) == 3)
                raop_rtp_set_progress(conn->rtp, start, curr, end);
        }
    } else if (contentType == "image/jpeg" || contentType == "image/png") {
        logger_log(raop->logger, LOGGER_INFO, "Got image data of {} bytes", datalen);
        if (conn->rtp != nullptr)
            raop_rtp_set_coverart(conn->rtp, data, datalen);
        else
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER coverart");
    } else if (contentType == "application/x-dmap-tagged") {
        logger_log(raop->logger, LOGGER_INFO, "Got metadata of {} bytes", datalen);
        if (conn->rtp != nullptr)
            raop_rtp_set_metadata(conn->rtp, data, datalen);
        else
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER metadata");
    }
}

} // namespace

// Reads the type and audio format of the first entry under "streams"; further entries are not
// looked at. Input that is not a binary property list of the expected shape gives the default-made
// result, so callers need no separate error check.
raop_setup_stream_s raop_read_setup_stream(const char* data, int length)
{
    raop_setup_stream_s info;
    if (data == nullptr || length <= 0 || !plist_is_binary(data, std::uint32_t(length)))
        return info;
    plist_t raw = nullptr;
    plist_from_bin(data, std::uint32_t(length), &raw);
    // The root owns the whole tree from here, so each early return below frees it. The nodes
    // fetched later point into it and must not outlive it.
    const Plist root(raw);
    if (!root || plist_get_node_type(raw) != PLIST_DICT)
        return info;
    plist_t streams = plist_dict_get_item(raw, "streams");
    if (streams == nullptr || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) == 0)
        return info;
    plist_t first = plist_array_get_item(streams, 0);
    if (first == nullptr || plist_get_node_type(first) != PLIST_DICT)
        return info;
    info.type = uintItem(first, "type");
    info.audio_format = uintItem(first, "audioFormat");
    return info;
}

// Makes the state of one connection from the raw address bytes, or returns null when an address is
// missing or its length is not 1 to 16. The lengths are checked before anything is copied, 16
// being the size of an IPv6 address.
void* conn_init(void* opaque, const unsigned char* local, int locallen, const unsigned char* remote, int remotelen)
{
    auto* raop = static_cast<raop_s*>(opaque);
    if (local == nullptr || remote == nullptr || locallen <= 0 || locallen > 16 || remotelen <= 0 || remotelen > 16)
        return nullptr;
    char text[64];
    formatAddress(local, locallen, text, sizeof text);
    logger_log(raop->logger, LOGGER_INFO, "Local: {}", text);
    formatAddress(remote, remotelen, text, sizeof text);
    logger_log(raop->logger, LOGGER_INFO, "Remote: {}", text);

    auto* conn = new raop_conn_s;
    conn->raop = raop;
    std::memcpy(conn->local, local, std::size_t(locallen));
    conn->local_len = locallen;
    std::memcpy(conn->remote, remote, std::size_t(remotelen));
    conn->remote_len = remotelen;
    // One nonce serves the whole connection. It has to stay the same between a 401 response and
    // the retry, because the sender computes its digest from the nonce it was given.
    httpdigest_make_nonce(conn->nonce, sizeof conn->nonce);
    return conn;
}

// Frees the connection and the audio receiver it owns. The raop_s it points to is shared with
// other connections and stays.
void raop_conn_destroy(void* opaque)
{
    auto* conn = static_cast<raop_conn_s*>(opaque);
    if (conn == nullptr)
        return;
    raop_rtp_destroy(conn->rtp);
    delete conn;
}

// Adds up what the connection's other sockets received: 5000 bytes of audio and a screen count of
// 20000 give 25000. The server only compares the sum with its last answer, so a drop after the
// receiver was replaced counts as activity too.
std::uint64_t raop_conn_activity(void* opaque)
{
    auto* conn = static_cast<raop_conn_s*>(opaque);
    if (conn == nullptr)
        return 0;
    // On the server's thread, like every change of `rtp` and `screen_stream`.
    std::uint64_t activity = conn->rtp != nullptr ? conn->rtp->received_bytes.load() : 0;
    raop_s* raop = conn->raop;
    if (conn->screen_stream && raop->stream_activity != nullptr)
        activity += raop->stream_activity(raop->stream_activity_context);
    return activity;
}

// Builds the response in a fixed order: status, common headers, challenge or refusal, then the
// method's own branch. The finished response is handed over through *response, and the caller owns
// it from then on.
void raop_handle_request(void* opaque, http_request* request, http_response** response)
{
    auto* conn = static_cast<raop_conn_s*>(opaque);
    if (conn == nullptr)
        return;
    raop_s* raop = conn->raop;
    const char* method = http_request_get_method(request);
    const char* url = http_request_get_url(request);
    const char* cseq = http_request_get_header(request, "CSeq");
    // CSeq pairs a response with its request, so without it no response is made and *response is
    // left as it was.
    if (method == nullptr || cseq == nullptr)
        return;

    char ip[32];
    netutils_format_ipv4(conn->remote, conn->remote_len, ip, sizeof ip);
    const std::string_view m(method);

    http_response* res = http_response_init("RTSP/1.0", 200, "OK");
    bool authenticated = true;
    // OPTIONS is answered without a password even when one is set, and the other methods are
    // checked on each request. An empty password turns the check off.
    if (m == "OPTIONS") {
        if (raop->callbacks.options_hook)
            raop->callbacks.options_hook(ip);
    } else if (raop->password[0] != '\0') {
        const char* authorization = http_request_get_header(request, "Authorization");
        if (authorization != nullptr) {
            logger_log(raop->logger, LOGGER_DEBUG, "Our nonce: {}", conn->nonce);
            logger_log(raop->logger, LOGGER_DEBUG, "Authorization: present, {} characters", std::strlen(authorization));
        }
        if (httpdigest_check_authorization(kRealm, raop->password, conn->nonce, method, url, authorization)) {
            logger_log(raop->logger, LOGGER_DEBUG, "Authentication successful!");
        } else {
            // The 200 response made above is dropped for a 401 that carries the realm and nonce.
            // The sender repeats its request with a digest computed from them.
            http_response_destroy(res);
            res = http_response_init("RTSP/1.0", 401, "Unauthorized");
            const std::string challenge = std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + conn->nonce + "\"";
            http_response_add_header(res, "WWW-Authenticate", challenge.c_str());
            logger_log(raop->logger, LOGGER_DEBUG, "Authentication unsuccessful, sending Unauthorized");
            authenticated = false;
        }
    }
    // Added only after the response may have been replaced, so that a 401 carries these headers as
    // well.
    http_response_add_header(res, "CSeq", cseq);
    http_response_add_header(res, "Apple-Jack-Status", "connected; type=analog");

    const char* challenge = http_request_get_header(request, "Apple-Challenge");
    // A request with a challenge gets the signature as its whole answer: the response is finished
    // here without a body, and the branches by method below are not reached.
    if (authenticated && challenge != nullptr) {
        char signature[1024] = "";
        // The signature covers the challenge together with the connection's local address and the
        // hardware address given to raop_start. If signing fails, the text is emptied so that
        // nothing half-written is sent.
        if (rsakey_sign(raop->rsakey, signature, sizeof signature, challenge, conn->local, conn->local_len,
                        raop->hwaddr, raop->hwaddr_len) < 0)
            signature[0] = '\0';
        http_response_add_header(res, "Apple-Response", signature);
        logger_log(raop->logger, LOGGER_DEBUG, "Got challenge: {}", challenge);
        logger_log(raop->logger, LOGGER_DEBUG, "Got response: {}", signature);
        http_response_finish(res, nullptr, 0);
        *response = res;
        return;
    }
    if (!authenticated) {
        http_response_finish(res, nullptr, 0);
        *response = res;
        return;
    }

    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    std::string body;
    // A POST to /auth-setup gets its own body back; a POST to another address gets an empty 200.
    if (m == "POST") {
        if (url != nullptr && std::strcmp(url, "/auth-setup") == 0 && data != nullptr)
            body.assign(data, std::size_t(datalen));
    } else if (m == "OPTIONS") {
        http_response_add_header(res, "Public", kPublic);
    } else if (m == "ANNOUNCE") {
        handleAnnounce(conn, data, datalen, res);
    } else if (m == "SETUP") {
        // SETUP without a body is answered with a plain 200 that has no Session header, because
        // handleSetup is skipped.
        if (data != nullptr && datalen > 0)
            body = handleSetup(conn, ip, data, datalen, res);
    } else if (m == "RECORD") {
        http_response_add_header(res, "Audio-Latency", "3750");
    } else if (m == "FLUSH") {
        handleFlush(conn, request);
    } else if (m == "TEARDOWN") {
        handleTeardown(conn, ip, data, datalen, res);
    } else if (m == "SET_PARAMETER") {
        handleSetParameter(conn, request, data, datalen);
    } else if (m == "GET_PARAMETER") {
        http_response_add_header(res, "Content-Type", "text/parameters");
        body = "Volume 1.000000";
    }
    // The branches above only add headers and fill the body, and the response is finished once,
    // here. A method that matches no branch leaves as an empty 200.
    http_response_finish(res, body.empty() ? nullptr : body.data(), int(body.size()));
    *response = res;
}

// Returns null unless there are 1 to 99 clients, a key and the three audio callbacks. Those three
// are required, while the video and options callbacks are tested for null before each use. Nothing
// listens until raop_start.
raop_s* raop_init(int max_clients, const raop_callbacks_s* callbacks, const char* pemkey)
{
    if (callbacks == nullptr || pemkey == nullptr || max_clients < 1 || max_clients > 99)
        return nullptr;
    if (!callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy)
        return nullptr;
    auto* raop = new raop_s;
    raop->logger = logger_init();
    // Copied, so the caller's structure need not outlive this call.
    raop->callbacks = *callbacks;
    httpd_callbacks_s hc;
    hc.opaque = raop;
    hc.conn_init = conn_init;
    hc.conn_handle = raop_handle_request;
    hc.conn_free = raop_conn_destroy;
    hc.conn_activity = raop_conn_activity;
    raop->httpd = httpd_init(raop->logger, &hc, max_clients);
    raop->rsakey = rsakey_init_pem(pemkey);
    // The server and the key are both created before this test, so one block undoes a failure of
    // either.
    if (raop->httpd == nullptr || raop->rsakey == nullptr) {
        httpd_destroy(raop->httpd);
        rsakey_destroy(raop->rsakey);
        logger_destroy(raop->logger);
        delete raop;
        return nullptr;
    }
    return raop;
}

void raop_set_log_level(raop_s* raop, int level)
{
    logger_set_level(raop->logger, level);
}

void raop_set_log_callback(raop_s* raop, logger_callback_t callback, void* context)
{
    logger_set_callback(raop->logger, callback, context);
}

// Takes the lock because a SETUP on the server's thread may read the port at the same moment.
// Replies already sent keep the old number.
void raop_set_mirror_port(raop_s* raop, unsigned short port)
{
    std::lock_guard lock(raop->mutex);
    raop->mirror_port = port;
}

// Stores the identity, password and listen address, then starts the server and returns its result.
// Lengths are checked before anything is stored, so a rejected call leaves the earlier settings
// intact. Its -1 is the same value httpd_start gives when the socket cannot be made.
int raop_start(raop_s* raop, unsigned short* port, const char* hwaddr, int hwaddrlen, const char* password,
               const char* address)
{
    if (hwaddrlen < 0 || hwaddrlen > RAOP_MAX_HWADDR_LEN)
        return -1;
    if (password != nullptr && std::strlen(password) > RAOP_MAX_PASSWORD_LEN)
        return -1;
    {
        std::lock_guard lock(raop->mutex);
        // Clearing first removes the tail of a longer old password: "secret" copied over
        // "longpassword" would otherwise read as "secretssword".
        std::memset(raop->password, 0, sizeof raop->password);
        if (password != nullptr)
            std::memcpy(raop->password, password, std::strlen(password));
        if (hwaddr != nullptr && hwaddrlen > 0)
            std::memcpy(raop->hwaddr, hwaddr, std::size_t(hwaddrlen));
        // The length is 0 without an address, whatever hwaddrlen says, so the signing step does
        // not use bytes left from an earlier start.
        raop->hwaddr_len = hwaddr != nullptr ? hwaddrlen : 0;
        raop->listen_address = address != nullptr ? address : "";
    }
    return httpd_start(raop->httpd, port, address);
}

int raop_is_running(raop_s* raop)
{
    return httpd_is_running(raop->httpd);
}

void raop_set_peer_filter(raop_s* raop, httpd_peer_filter_t filter, void* context)
{
    httpd_set_peer_filter(raop->httpd, filter, context);
}

void raop_set_idle_timeout(raop_s* raop, int idle_timeout_ms, int check_interval_ms)
{
    httpd_set_idle_timeout(raop->httpd, idle_timeout_ms, check_interval_ms);
}

// The pair is stored without the mutex and read on the server's thread, so it has to be set before
// raop_start. The function is called on that thread and its context must stay valid until the
// server has stopped.
void raop_set_stream_activity(raop_s* raop, std::uint64_t (*stream_activity)(void*), void* context)
{
    raop->stream_activity = stream_activity;
    raop->stream_activity_context = context;
}

void raop_stop(raop_s* raop)
{
    httpd_stop(raop->httpd);
}

void raop_destroy(raop_s* raop)
{
    if (raop == nullptr)
        return;
    // The server stops first, so that no request is using the key or the settings while they are
    // freed. The logger goes after the server, which holds a pointer to it.
    raop_stop(raop);
    httpd_destroy(raop->httpd);
    rsakey_destroy(raop->rsakey);
    logger_destroy(raop->logger);
    delete raop;
}

} // namespace quorix::airplay
