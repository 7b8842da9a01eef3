#pragma once
// The table through which the receiver library hands out what it receives. Slots 7, 8 and 9
// (audio_init, audio_process, audio_destroy) are required; the library skips any other empty slot.
// "ip" is the sender's IPv4 address as dotted decimal text. Media bytes are borrowed: a callback
// copies what it keeps before it returns.
namespace quorix::airplay {

// Audio kinds, chosen by SETUP from "audioFormat".
enum : int {
    AUDIO_KIND_PLAIN = 1,   // 0x40000: raw payload, accepted and not played
    AUDIO_KIND_AAC_ELD = 2, // the peer's sound, decoded to 16-bit PCM
    AUDIO_KIND_PCM = 4,     // 0x1000: raw PCM (the room microphone)
};

struct raop_callbacks_s {
    void* context = nullptr;
    void* context2 = nullptr;

    void (*video_setup)(const char* ip) = nullptr;
    void (*video_close)(const char* ip) = nullptr;
    void (*video_teardown)(const char* ip, void* context) = nullptr;
    void (*options_hook)(const char* ip) = nullptr;
    void (*video_process_data)(const char* ip, const unsigned char* data, int length, int type) = nullptr;

    void* (*audio_init)(void* context, void* context2, int bits, int channels, int samplerate, const char* ip,
                        int kind) = nullptr;
    void (*audio_process)(void* context, void* context2, void* session, const char* ip, const void* data, int length,
                          int kind) = nullptr;
    void (*audio_destroy)(void* context, void* context2, void* session, const char* ip, int kind) = nullptr;
    void (*audio_flush)(void* context2, void* session) = nullptr;
    void (*audio_set_volume)(void* context2, void* session, float volume) = nullptr;
    void (*audio_set_metadata)(void* context2, void* session, const void* buffer, int length) = nullptr;
    void (*audio_set_coverart)(void* context2, void* session, const void* buffer, int length) = nullptr;
    void (*audio_remote_control_id)(void* context2, const char* dacp_id, const char* active_remote) = nullptr;
    void (*audio_set_progress)(void* context2, void* session, unsigned int start, unsigned int curr,
                               unsigned int end) = nullptr;
};

} // namespace quorix::airplay
