/*
 * Runs the RTSP receiver and the mirror-stream server as one service and connects their events to
 * the application's record. Create fills the callback table and makes both servers, start brings
 * up the mirror-stream server first so that RTSP can announce its port, and stop and destroy take
 * both down. Audio goes through function pointers copied into the table, while video and preview
 * exit look the record up in a process-wide pointer, so the latest create decides where those go
 * for every service.
 */
#include "receiver/airplay_raopservice.h"

#include <atomic>
#include <cstdio>

namespace quorix::airplay {

namespace {

// The record the last create was given; read by the mirror-stream thread.
std::atomic<const _tag_IFPCallBack*> g_ifp{nullptr};

// Flushed at once so that the text shows up promptly even when stdout is a pipe or a file.
void print(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void printName(const char* name)
{
    std::printf(" %s", name);
    std::fflush(stdout);
}

void videoSetup(const char*)
{
    std::printf(" --%s", "video_setup");
    std::fflush(stdout);
}
// This event and the audio ones below leave just a trace on stdout; the application's record is
// not told.
void videoClose(const char*) { printName("video_close"); }
void optionsHook(const char*) {}
void audioFlush(void*, void*) { printName("audio_flush"); }
void audioSetVolume(void*, void*, float) { printName("audio_set_volume"); }
void audioSetMetadata(void*, void*, const void*, int) { printName("audio_set_metadata"); }
void audioSetCoverart(void*, void*, const void*, int) { printName("audio_set_coverart"); }

void videoTeardown(const char* ip, void* context)
{
    // Loaded once into a local, so the null check and the call use the same record even if a
    // create stores another in between.
    const _tag_IFPCallBack* ifp = g_ifp.load();
    if (ifp && ifp->on_preview_exit)
        ifp->on_preview_exit(ip, context);
}

} // namespace

void airplay_raop_log_callback(void*, int level, const char* text)
{
    std::printf("RAOP LOG(%d): %s\n", level, text);
    std::fflush(stdout);
}

void video_process_data(const char* ip, const unsigned char* data, int length, int type)
{
    const _tag_IFPCallBack* ifp = g_ifp.load();
    if (!ifp || !ifp->on_video_data)
        return;
    // The high byte selects the stream and the low byte the flag: 0x101 is a screen frame (stream
    // 0, flag 1), 0x200 a camera configuration block (stream 1, flag 0).
    switch (type) {
    case 0x100:
        // A block of 1023 bytes passes and one of 1024 is dropped without a message. The camera's
        // blocks have no such limit.
        if (length >= kMaxScreenConfigurationLength)
            return;
        std::printf("------00000------play sps pps %d--------\n", length);
        std::fflush(stdout);
        ifp->on_video_data(kVideoStreamScreen, data, length, 0, ifp->ctx, ip);
        break;
    case 0x101:
        ifp->on_video_data(kVideoStreamScreen, data, length, 1, ifp->ctx, ip);
        break;
    case 0x200:
        ifp->on_video_data(kVideoStreamCamera, data, length, 0, ifp->ctx, ip);
        break;
    case 0x201:
        ifp->on_video_data(kVideoStreamCamera, data, length, 1, ifp->ctx, ip);
        break;
    // Other types are ignored without a message, and the connection carries on.
    default:
        break;
    }
}

airplay_raopservice_s* airplay_raopservice_create(const _tag_IFPCallBack* ifp, const airplay_raopservice_config_s& config)
{
    // Kept by pointer, so the record must stay alive for as long as a callback can run.
    g_ifp.store(ifp);
    auto* service = new airplay_raopservice_s;
    service->config = config;
    raop_callbacks_s& cb = service->callbacks;
    cb.context = ifp ? ifp->ctx : nullptr;
    cb.context2 = nullptr;
    cb.video_setup = videoSetup;
    cb.video_close = videoClose;
    cb.video_teardown = videoTeardown;
    cb.options_hook = optionsHook;
    cb.video_process_data = video_process_data;
    // These three are copied now, so changing the record's audio members later has no effect here,
    // whereas its video member is read afresh for each unit. With no record the slots keep the
    // table's own defaults.
    if (ifp) {
        cb.audio_init = ifp->on_audio_init;
        cb.audio_process = ifp->on_audio_data;
        cb.audio_destroy = ifp->on_audio_stop;
    }
    cb.audio_flush = audioFlush;
    cb.audio_set_volume = audioSetVolume;
    cb.audio_set_metadata = audioSetMetadata;
    cb.audio_set_coverart = audioSetCoverart;

    // A null result does not fail create: the caller still gets a service, and start on it returns
    // 0.
    service->raop = raop_init(config.max_clients, &cb, config.pem_key.c_str());
    // The server is given the address of the table inside the service, so it has to be destroyed
    // before the service is deleted.
    service->tcpserver = tcpserver_create(config.mirror_port, &service->callbacks);
    tcpserver_set_idle_timeout(service->tcpserver, config.idle_timeout_ms, config.check_interval_ms);
    char line[64];
    if (service->raop) {
        raop_set_idle_timeout(service->raop, config.idle_timeout_ms, config.check_interval_ms);
        // An RTSP connection whose screen stream flows on the mirror-stream server is not idle.
        raop_set_stream_activity(
            service->raop, [](void* server) { return tcpserver_received_bytes(static_cast<tcpserver_s*>(server)); },
            service->tcpserver);
        raop_set_log_level(service->raop, config.log_level);
        raop_set_log_callback(service->raop, airplay_raop_log_callback, nullptr);
        std::snprintf(line, sizeof line, "\n\n--[%d] VudIrir init success.\n", int(RAOP_DEFAULT_MIRROR_PORT));
    } else {
        std::snprintf(line, sizeof line, "\n\n--[%d] VudIrir init falied.\n", int(RAOP_DEFAULT_MIRROR_PORT));
    }
    print(line);
    return service;
}

int airplay_raopservice_start(airplay_raopservice_s* service)
{
    if (!service)
        return 0;
    std::lock_guard lock(service->mutex);
    // An empty setting is passed as null, which stands for every IPv4 address.
    const char* address = service->config.address.empty() ? nullptr : service->config.address.c_str();
    const bool mirror = tcpserver_start(service->tcpserver, address) >= 0 && tcpserver_is_running(service->tcpserver);
    if (!service->raop)
        return 0;
    // SETUP of the screen stream announces the port the mirror-stream server really has.
    raop_set_mirror_port(service->raop, service->tcpserver->port);
    // Passed by pointer so that raop_start can report the port in use. The configuration stays as
    // it was, and a later start asks for the configured port again.
    unsigned short port = service->config.rtsp_port;
    const int ret = raop_start(service->raop, &port, reinterpret_cast<const char*>(service->config.hwaddr.data()),
                               RAOP_MAX_HWADDR_LEN, nullptr, address);
    char line[64];
    std::snprintf(line, sizeof line, ret < 0 ? "--[%d] VudIrir start failed.\n\n\n" : "--[%d] VudIrir start success.\n\n\n",
                  int(RAOP_DEFAULT_PORT));
    print(line);
    service->rtsp_port = ret < 0 ? 0 : port;
    // RTSP is started even when the mirror-stream server failed, so 0 can mean that one of the two
    // is running; stop ends either.
    return mirror && ret >= 0 ? 1 : 0;
}

void airplay_raopservice_stop(airplay_raopservice_s* service)
{
    if (!service)
        return;
    // The lock shared with start keeps the two from interleaving, so rtsp_port is not cleared
    // halfway through a start.
    std::lock_guard lock(service->mutex);
    tcpserver_stop(service->tcpserver);
    if (service->raop)
        raop_stop(service->raop);
    service->rtsp_port = 0;
}

void airplay_raopservice_destroy(airplay_raopservice_s* service)
{
    if (!service)
        return;
    // The RTSP thread asks the mirror-stream server for its byte count: it ends first.
    if (service->raop)
        raop_stop(service->raop);
    tcpserver_destroy(service->tcpserver);
    if (service->raop)
        raop_destroy(service->raop);
    // Last, because the servers were given pointers into this object.
    delete service;
}

void airplay_raopservice_set_peer_filter(airplay_raopservice_s* service, bool (*filter)(void*, const char*), void* context)
{
    if (!service)
        return;
    // Both servers get the same filter, so a peer is judged alike on either port. The context must
    // stay valid while they run, since they keep asking.
    tcpserver_set_peer_filter(service->tcpserver, filter, context);
    if (service->raop)
        raop_set_peer_filter(service->raop, filter, context);
}

unsigned short airplay_raopservice_mirror_port(airplay_raopservice_s* service)
{
    if (!service || !tcpserver_is_running(service->tcpserver))
        return 0;
    return service->tcpserver->port;
}

} // namespace quorix::airplay
