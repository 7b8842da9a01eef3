/*
 * Turns PulseAudio's callback interface into blocking calls. open() connects, and each request
 * then starts an operation whose callback fills a reply on the caller's stack, while complete()
 * and waitFor() turn the main loop until the reply is marked done. Callbacks run only inside
 * waitFor(), on the calling thread, so replies need no lock, but one connection must not be used
 * by two threads at once. The time limit applies to each wait, not to the connection's whole life.
 */
#include "platform/linux/PulseConnection.h"

#include "base/Log.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace quorix::platform {

namespace {

using Clock = std::chrono::steady_clock;

// `done` says that the server answered, `ok` that it agreed; a request succeeds only with both.
struct SuccessReply {
    bool done = false;
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* userdata)
{
    auto* r = static_cast<SuccessReply*>(userdata);
    r->ok = success != 0;
    r->done = true;
}

} // namespace

std::unique_ptr<PulseConnection> PulseConnection::open(int timeoutMs)
{
    // Owned from the start, so each early return below goes through the destructor, which copes
    // with a missing context or main loop.
    std::unique_ptr<PulseConnection> c(new PulseConnection());
    c->timeoutMs_ = timeoutMs;
    c->mainloop_ = pa_mainloop_new();
    if (!c->mainloop_)
        return nullptr;
    c->context_ = pa_context_new(pa_mainloop_get_api(c->mainloop_), "Quorix");
    if (!c->context_)
        return nullptr;
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        QX_LOGW("pulseaudio: cannot connect: {}", pa_strerror(pa_context_errno(c->context_)));
        return nullptr;
    }
    bool ready = false;
    pa_context_set_state_callback(
        c->context_,
        [](pa_context* ctx, void* userdata) {
            const auto state = pa_context_get_state(ctx);
            // A failed or ended context also counts as done, so a refused connection is noticed at
            // once instead of at the deadline; the state is checked again below to tell the two
            // apart.
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
                *static_cast<bool*>(userdata) = true;
        },
        &ready);
    const bool waited = c->waitFor(&ready);
    // `ready` is a local variable and the context outlives this call; a later state change would
    // write through a dangling pointer if the callback stayed.
    pa_context_set_state_callback(c->context_, nullptr, nullptr);
    if (!waited || pa_context_get_state(c->context_) != PA_CONTEXT_READY) {
        QX_LOGW("pulseaudio: no server ({})", pa_strerror(pa_context_errno(c->context_)));
        return nullptr;
    }
    return c;
}

PulseConnection::~PulseConnection()
{
    if (context_) {
        // The context works through the main loop's API, so it must go before the loop is freed.
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (mainloop_)
        pa_mainloop_free(mainloop_);
}

bool PulseConnection::waitFor(const bool* done)
{
    // One fixed deadline for the whole wait. Each pass polls only for what is left, so a stream of
    // unrelated events cannot prolong it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (!*done) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // The time limit is in microseconds: 2000 ms starts as 2000000, which fits an int.
        if (pa_mainloop_prepare(mainloop_, int(left)) < 0 || pa_mainloop_poll(mainloop_) < 0
            || pa_mainloop_dispatch(mainloop_) < 0)
            return false;
        // Once the connection is lost no answer can come, so the wait ends early.
        if (!*done && pa_context_get_state(context_) != PA_CONTEXT_READY
            && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            return false;
    }
    return true;
}

bool PulseConnection::complete(pa_operation* op, const bool* done)
{
    // A null operation means the request could not even be started.
    if (!op)
        return false;
    const bool finished = waitFor(done);
    // The callback points at a reply on the caller's stack. Without the cancel, a late answer
    // could write there after the caller has returned.
    if (!finished)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished;
}

std::optional<std::vector<PulseSink>> PulseConnection::sinks()
{
    struct Reply {
        bool done = false;
        std::vector<PulseSink> sinks;
    } reply;
    auto* op = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            // The callback runs once per sink, then once more with a non-zero `eol`, when `info`
            // must not be read.
            if (eol != 0) {
                r->done = true;
                return;
            }
            PulseSink s;
            s.index = info->index;
            // The strings belong to the library and last only for this callback, so they are
            // copied.
            s.name = info->name ? QByteArray(info->name) : QByteArray();
            s.description = info->description ? QByteArray(info->description) : QByteArray();
            s.monitorSource = info->monitor_source_name ? QByteArray(info->monitor_source_name) : QByteArray();
            s.channels = info->volume.channels;
            // PA_VOLUME_NORM is 65536: channels at 65536 and 32768 average 49152, which gives
            // 0.75.
            s.volume = float(pa_cvolume_avg(&info->volume)) / float(PA_VOLUME_NORM);
            s.muted = info->mute != 0;
            r->sinks.push_back(std::move(s));
        },
        &reply);
    if (!complete(op, &reply.done))
        return std::nullopt;
    return std::move(reply.sinks);
}

std::optional<QByteArray> PulseConnection::defaultSinkName()
{
    struct Reply {
        bool done = false;
        QByteArray name;
    } reply;
    auto* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            if (info && info->default_sink_name)
                r->name = info->default_sink_name;
            r->done = true;
        },
        &reply);
    // A server with no default sink gives the same result as a failed request: none.
    if (!complete(op, &reply.done) || reply.name.isEmpty())
        return std::nullopt;
    return reply.name;
}

std::optional<bool> PulseConnection::hasSource(const QByteArray& name)
{
    struct Reply {
        bool done = false;
        bool found = false;
    } reply;
    auto* op = pa_context_get_source_info_by_name(
        context_, name.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            // A source that exists brings two calls, its entry and then the end of the list; only
            // the second ends the wait. An unknown name brings just the closing call, so `found`
            // stays false.
            if (eol == 0 && info)
                r->found = true;
            else
                r->done = true; // the end of the list, or no such source (eol < 0)
        },
        &reply);
    if (!complete(op, &reply.done))
        return std::nullopt;
    return reply.found;
}

bool PulseConnection::setDefaultSink(const QByteArray& name)
{
    SuccessReply reply;
    return complete(pa_context_set_default_sink(context_, name.constData(), onSuccess, &reply), &reply.done) && reply.ok;
}

bool PulseConnection::setSinkVolume(uint32_t index, uint8_t channels, float volume)
{
    // pa_cvolume has a fixed array of PA_CHANNELS_MAX values, so a count outside the range is
    // refused before it is filled.
    if (channels == 0 || channels > PA_CHANNELS_MAX)
        return false;
    pa_cvolume v;
    // Every channel gets the same value, so a left-right balance is lost. Adding 0.5 rounds to
    // nearest: 0.3 gives 19661.3, stored as 19661. The volume must not be negative, as the target
    // type is unsigned; the output devices clamp it first.
    pa_cvolume_set(&v, channels, pa_volume_t(double(volume) * PA_VOLUME_NORM + 0.5));
    SuccessReply reply;
    return complete(pa_context_set_sink_volume_by_index(context_, index, &v, onSuccess, &reply), &reply.done) && reply.ok;
}

bool PulseConnection::setSinkMute(uint32_t index, bool mute)
{
    SuccessReply reply;
    return complete(pa_context_set_sink_mute_by_index(context_, index, mute ? 1 : 0, onSuccess, &reply), &reply.done)
        && reply.ok;
}

std::optional<uint32_t> PulseConnection::loadModule(const QByteArray& name, const QByteArray& arguments)
{
    struct Reply {
        bool done = false;
        // Starts as invalid, the value the server also reports for a refused module, so only a
        // real index gets past the check below.
        uint32_t index = PA_INVALID_INDEX;
    } reply;
    auto* op = pa_context_load_module(
        context_, name.constData(), arguments.constData(),
        [](pa_context*, uint32_t idx, void* userdata) {
            auto* r = static_cast<Reply*>(userdata);
            r->index = idx;
            r->done = true;
        },
        &reply);
    if (!complete(op, &reply.done) || reply.index == PA_INVALID_INDEX)
        return std::nullopt;
    return reply.index;
}

bool PulseConnection::unloadModule(uint32_t index)
{
    SuccessReply reply;
    return complete(pa_context_unload_module(context_, index, onSuccess, &reply), &reply.done) && reply.ok;
}

} // namespace quorix::platform
