// The SDP body of an ANNOUNCE to the embedded receiver: every value it reports is a text within
// the body's own copy.
#include "receiver/sdp.h"

#include <cstring>
#include <memory>

using namespace quorix::airplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<sdp_s, void (*)(sdp_s*)> sdp(sdp_init(reinterpret_cast<const char*>(data), int(size)), sdp_destroy);
    if (!sdp)
        return 0;
    for (auto get : {sdp_get_version, sdp_get_origin, sdp_get_session, sdp_get_connection, sdp_get_time,
                     sdp_get_media, sdp_get_rtpmap, sdp_get_fmtp, sdp_get_rsaaeskey, sdp_get_aesiv,
                     sdp_get_min_latency, sdp_get_fpaeskey})
        if (const char* value = get(sdp.get()))
            (void)std::strlen(value);
    return 0;
}
