// The receiver's remote-control stream (TCP 52020): 16-byte records, cut anywhere by the network,
// posted as input on this computer (a recording injector here). Whatever the records hold, posting
// them never crashes and the pointer stays a real point.
#include "FuzzInput.h"
#include "FuzzQuietLog.h"

#include "cast/link/RemoteEventPoster.h"
#include "platform/testing/FakeInputInjector.h"
#include "platform/testing/FakeTiming.h"

#include <cmath>
#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    auto injector = std::make_shared<test::FakeInputInjector>();
    if (mode & 2)
        injector->layout.clear();
    test::FakeTiming timing;
    RemoteEventPoster poster(injector, mode & 1, (mode & 4) ? 2 : 0, timing.timing());
    QByteArray pending;
    for (const std::string_view read : fuzz::reads(in)) {
        pending.append(read.data(), qsizetype(read.size()));
        while (pending.size() >= RemoteEvent::kSize) {
            const RemoteEvent event = RemoteEvent::decode(pending.constData());
            pending.remove(0, RemoteEvent::kSize);
            timing.advance(std::chrono::milliseconds(event.tv_nsec % 1000));
            poster.post(event);
            if (!std::isfinite(injector->pointer.x()) || !std::isfinite(injector->pointer.y()))
                std::abort();
        }
    }
    return 0;
}
