// Binary property lists of SETUP: the bodies the embedded receiver reads from a sender, and the
// replies the client reads from a receiver.
#include "protocol/RtspWire.h"
#include "receiver/raop.h"

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)airplay::raop_read_setup_stream(reinterpret_cast<const char*>(data), int(size));
    (void)rtsp::dataPortFromSetupReply(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
