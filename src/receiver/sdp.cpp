/*
 * Splits an ANNOUNCE body into the few values the receiver needs, without copying each one.
 * sdp_init copies the body into sdp_s::text and cuts it into lines in place by writing NULs over
 * the line ends. parseLine then points the fields into that same buffer. The getters hand out
 * those raw pointers, so text must not change after parsing and no value may be used after
 * sdp_destroy.
 */
#include "receiver/sdp.h"

#include <cstring>
#include <new>

namespace quorix::airplay {

namespace {

// Expects one NUL-terminated line and modifies it. An NUL inside the line ends it early, because
// strlen sets its length.
void parseLine(sdp_s* sdp, char* line)
{
    const std::size_t len = std::strlen(line);
    // Two characters are enough: "s=" passes and yields an empty string, not null.
    if (len < 2 || line[1] != '=')
        return;
    char* value = line + 2;
    switch (line[0]) {
    case 'v': sdp->version = value; return;
    case 'o': sdp->origin = value; return;
    case 's': sdp->session = value; return;
    case 'c': sdp->connection = value; return;
    case 't': sdp->time = value; return;
    case 'm': sdp->media = value; return;
    case 'a': break;
    default: return;
    }
    // Cuts at the first colon, so "a=fmtp:96 352" becomes the name "fmtp" and the value "96 352".
    // Later colons stay in the value, and an attribute without a colon is ignored.
    char* colon = std::strchr(value, ':');
    if (colon == nullptr)
        return;
    *colon = '\0';
    const char* attribute = colon + 1;
    if (std::strcmp(value, "rtpmap") == 0) {
        if (sdp->rtpmap == nullptr)
            sdp->rtpmap = attribute;
    } else if (std::strcmp(value, "fmtp") == 0) {
        if (sdp->fmtp == nullptr)
            sdp->fmtp = attribute;
    } else if (std::strcmp(value, "rsaaeskey") == 0) {
        sdp->rsaaeskey = attribute;
    } else if (std::strcmp(value, "fpaeskey") == 0) {
        sdp->fpaeskey = attribute;
    } else if (std::strcmp(value, "aesiv") == 0) {
        sdp->aesiv = attribute;
    } else if (std::strcmp(value, "min-latency") == 0) {
        sdp->min_latency = attribute;
    }
}

} // namespace

// A length of 0 still gives an object, with every field null. The caller owns the result.
sdp_s* sdp_init(const char* sdpdata, int sdpdatalen)
{
    if (sdpdata == nullptr || sdpdatalen < 0)
        return nullptr;
    auto* sdp = new (std::nothrow) sdp_s;
    if (sdp == nullptr)
        return nullptr;
    sdp->text.assign(sdpdata, std::size_t(sdpdatalen));
    char* p = sdp->text.data();
    char* end = p + sdp->text.size();
    while (p < end) {
        char* lf = static_cast<char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (lf == nullptr)
            break; // a last line without LF is not read
        *lf = '\0';
        // The lf > p test keeps an empty first line from reading before the buffer.
        if (lf > p && lf[-1] == '\r')
            lf[-1] = '\0';
        parseLine(sdp, p);
        p = lf + 1;
    }
    return sdp;
}

void sdp_destroy(sdp_s* sdp) { delete sdp; }
// Like the getters below, returns null when the body had no such line.
const char* sdp_get_version(const sdp_s* s) { return s->version; }
const char* sdp_get_origin(const sdp_s* s) { return s->origin; }
const char* sdp_get_session(const sdp_s* s) { return s->session; }
const char* sdp_get_connection(const sdp_s* s) { return s->connection; }
const char* sdp_get_time(const sdp_s* s) { return s->time; }
const char* sdp_get_media(const sdp_s* s) { return s->media; }
const char* sdp_get_rtpmap(const sdp_s* s) { return s->rtpmap; }
const char* sdp_get_fmtp(const sdp_s* s) { return s->fmtp; }
const char* sdp_get_rsaaeskey(const sdp_s* s) { return s->rsaaeskey; }
const char* sdp_get_aesiv(const sdp_s* s) { return s->aesiv; }
const char* sdp_get_min_latency(const sdp_s* s) { return s->min_latency; }
const char* sdp_get_fpaeskey(const sdp_s* s) { return s->fpaeskey; }

} // namespace quorix::airplay
