// The SDP of an ANNOUNCE body: line types, which occurrence of an attribute counts, line ends.
#include "receiver/sdp.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorix::airplay;

namespace {

std::string orNone(const char* value) { return value != nullptr ? value : "(none)"; }

} // namespace

TEST(Sdp, LinesAttributesAndLineEnds)
{
    const std::string text = "v=0\r\n"
                             "o=iTunes 1 0 IN IP4 10.0.0.2\r\n"
                             "s=first\n"
                             "s=second\r\n"
                             "x\r\n"                           // too short
                             "c IN IP4 10.0.0.2\r\n"           // no '=' in second place
                             "a=rtpmap:96 mpeg4-generic/44100/2\r\n"
                             "a=rtpmap:97 L16/44100/2\r\n"     // rtpmap and fmtp keep the first
                             "a=fmtp:96 mode=AAC-eld\r\n"
                             "a=rsaaeskey:OLD\r\n"
                             "a=rsaaeskey:NEW\r\n"             // key, iv, latency keep the last
                             "a=aesiv:IV\r\n"
                             "a=min-latency:11025\r\n"
                             "a=nocolon\r\n"
                             "t=0 0\r\n"
                             "m=audio 0 RTP/AVP 96\r\n"
                             "c=IN IP4 10.0.0.9"; // a last line without a line feed is not read
    sdp_s* sdp = sdp_init(text.data(), int(text.size()));
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(orNone(sdp_get_version(sdp)), "0");
    EXPECT_EQ(orNone(sdp_get_origin(sdp)), "iTunes 1 0 IN IP4 10.0.0.2");
    EXPECT_EQ(orNone(sdp_get_session(sdp)), "second");
    EXPECT_EQ(orNone(sdp_get_connection(sdp)), "(none)");
    EXPECT_EQ(orNone(sdp_get_rtpmap(sdp)), "96 mpeg4-generic/44100/2");
    EXPECT_EQ(orNone(sdp_get_fmtp(sdp)), "96 mode=AAC-eld");
    EXPECT_EQ(orNone(sdp_get_rsaaeskey(sdp)), "NEW");
    EXPECT_EQ(orNone(sdp_get_aesiv(sdp)), "IV");
    EXPECT_EQ(orNone(sdp_get_min_latency(sdp)), "11025");
    EXPECT_EQ(orNone(sdp_get_fpaeskey(sdp)), "(none)");
    EXPECT_EQ(orNone(sdp_get_time(sdp)), "0 0");
    EXPECT_EQ(orNone(sdp_get_media(sdp)), "audio 0 RTP/AVP 96");
    sdp_destroy(sdp);
}
