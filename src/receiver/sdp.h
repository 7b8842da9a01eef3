#pragma once
// The few SDP (RFC 4566) values an ANNOUNCE body carries. Lines end at LF (a CR before it is
// dropped); a last line without LF is not read. rtpmap/fmtp keep their first occurrence,
// rsaaeskey/fpaeskey/aesiv/min-latency their last; v/o/s/c/t/m their last.
#include <string>

namespace quorix::airplay {

struct sdp_s {
    std::string text;
    const char* version = nullptr;
    const char* origin = nullptr;
    const char* session = nullptr;
    const char* connection = nullptr;
    const char* time = nullptr;
    const char* media = nullptr;
    const char* rtpmap = nullptr;
    const char* fmtp = nullptr;
    const char* rsaaeskey = nullptr;
    const char* fpaeskey = nullptr;
    const char* aesiv = nullptr;
    const char* min_latency = nullptr;
};

sdp_s* sdp_init(const char* sdpdata, int sdpdatalen);
void sdp_destroy(sdp_s* sdp);
const char* sdp_get_version(const sdp_s* sdp);
const char* sdp_get_origin(const sdp_s* sdp);
const char* sdp_get_session(const sdp_s* sdp);
const char* sdp_get_connection(const sdp_s* sdp);
const char* sdp_get_time(const sdp_s* sdp);
const char* sdp_get_media(const sdp_s* sdp);
const char* sdp_get_rtpmap(const sdp_s* sdp);
const char* sdp_get_fmtp(const sdp_s* sdp);
const char* sdp_get_rsaaeskey(const sdp_s* sdp);
const char* sdp_get_aesiv(const sdp_s* sdp);
const char* sdp_get_min_latency(const sdp_s* sdp);
const char* sdp_get_fpaeskey(const sdp_s* sdp);

} // namespace quorix::airplay
