// airplay-probe: the receiver library on its own, printing one line per callback.
//
//   airplay-probe [--address A] [--rtsp-port P] [--mirror-port P] [--key FILE]
//                 [--hwaddr XX:XX:XX:XX:XX:XX] [--password TEXT] [--log-level N]
//
// Ports default to 51040 (RTSP) and 51030 (mirror stream) on every interface; port 0 lets the
// system choose. The first line says where it listens: "listening rtsp=<port> mirror=<port>".
// Payloads are summarised by length and an FNV-1a hash, so runs can be compared byte for byte.
#include "receiver/raop.h"
#include "receiver/ReceiverKeyStore.h"
#include "receiver/tcpserver.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace quorix::airplay;

namespace {

// Held by line() for the whole of a line, text, newline and flush, so lines from callbacks on
// different threads do not mix.
std::mutex g_printLock;
// The one thing the signal handler touches. volatile makes the wait loop in main() read it afresh
// each time round.
volatile std::sig_atomic_t g_stop = 0;

// The attribute makes the compiler check the arguments against the format as it does for printf.
// It stands on a separate declaration because GCC does not accept it there on a definition.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...)
{
    std::lock_guard lock(g_printLock);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Into a pipe or a file stdout is block-buffered, so without the flush a reader would not see
    // the "listening" line while the program waits.
    std::fflush(stdout);
}

// 32-bit FNV-1a: each byte is XORed in first, then the multiplication wraps modulo 2^32. The order
// of the bytes counts, so swapped data gives another hash. The single byte "a" gives e40c292c; a
// length of 0 reads nothing and gives the starting value, 811c9dc5.
unsigned fnv1a(const void* data, int length)
{
    unsigned h = 2166136261u;
    const auto* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Routing of the application: screen units are stream 0, camera units stream 1; flag 0 for a
// codec-configuration block, 1 for a frame. Anything else is skipped.
void onVideoData(const char* ip, const unsigned char* data, int length, int type)
{
    // -1 means no case matched. Each case sets both values, so testing stream alone is enough.
    int stream = -1, flag = -1;
    switch (type) {
    case 0x100: stream = 0; flag = 0; break;
    case 0x101: stream = 0; flag = 1; break;
    case 0x200: stream = 1; flag = 0; break;
    case 0x201: stream = 1; flag = 1; break;
    default: break;
    }
    if (stream < 0) {
        // Only the low 16 bits are shown here, so a type of -1 prints as 0xffff. The payload is
        // not hashed.
        line("video_skip ip=%s type=0x%x length=%d", ip, unsigned(type) & 0xffff, length);
        return;
    }
    line("video_process_data ip=%s type=0x%x stream=%d flag=%d length=%d fnv=%08x", ip, unsigned(type), stream, flag,
         length, fnv1a(data, length));
}

// Opens no audio output and keeps no state: it returns null, and the other audio callbacks leave
// their pointer arguments unused.
void* onAudioInit(void*, void*, int bits, int channels, int rate, const char* ip, int kind)
{
    line("audio_init bits=%d channels=%d rate=%d ip=%s kind=%d", bits, channels, rate, ip, kind);
    return nullptr;
}

void onAudioProcess(void*, void*, void*, const char* ip, const void* data, int length, int kind)
{
    line("audio_process ip=%s kind=%d length=%d fnv=%08x", ip, kind, length, fnv1a(data, length));
}

void onAudioDestroy(void*, void*, void*, const char* ip, int kind)
{
    line("audio_destroy ip=%s kind=%d", ip, kind);
}

// Goes through line() as well, so the library's log and the callbacks share one stream and one
// lock.
void onLog(void*, int level, const char* text)
{
    line("RAOP LOG(%d): %s", level, text);
}

// Only stores the flag. Printing or taking g_printLock is not allowed in a signal handler, and
// could deadlock if the signal broke into line().
void onStop(int)
{
    g_stop = 1;
}

// Matches argv[i] against one option and, on a match, moves i on to its value; the loop's own ++i
// then steps past that. With "--key f" at index 1, out becomes "f", i becomes 2 and the loop goes
// on at 3. A name that comes last, without a value, does not match, and main() then prints the
// usage.
bool takeValue(int& i, int argc, char** argv, const char* name, std::string& out)
{
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc)
        return false;
    out = argv[++i];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string address, rtspPort = "51040", mirrorPort = "51030", key, hwaddr, password, level = "6";
    for (int i = 1; i < argc; ++i) {
        // The chain must stop at the first match: i then points at the value, and a further
        // takeValue() would compare that value with option names. An option given twice keeps its
        // last value.
        if (takeValue(i, argc, argv, "--address", address) || takeValue(i, argc, argv, "--rtsp-port", rtspPort)
            || takeValue(i, argc, argv, "--mirror-port", mirrorPort) || takeValue(i, argc, argv, "--key", key)
            || takeValue(i, argc, argv, "--hwaddr", hwaddr) || takeValue(i, argc, argv, "--password", password)
            || takeValue(i, argc, argv, "--log-level", level))
            continue;
        std::fprintf(stderr,
                     "usage: %s [--address A] [--rtsp-port P] [--mirror-port P] [--key FILE] [--hwaddr MAC] "
                     "[--password TEXT] [--log-level N]\n",
                     argv[0]);
        return 2;
    }

    const QString keyPath = key.empty() ? ReceiverKeyStore::keyPath() : QString::fromStdString(key);
    const std::string pem = ReceiverKeyStore::loadOrCreatePem(keyPath);
    HardwareAddress mac = ReceiverKeyStore::hardwareAddress();
    if (!hwaddr.empty()) {
        // Checked before any server is made, so a bad address ends the program with 2 while
        // nothing is listening yet.
        const auto parsed = ReceiverKeyStore::parseHardwareAddress(QString::fromStdString(hwaddr));
        if (!parsed) {
            std::fprintf(stderr, "bad --hwaddr\n");
            return 2;
        }
        mac = *parsed;
    }

    // Both servers get the address of this one structure, so it has to outlive them; it lives in
    // main() until after both are destroyed. The lambdas capture nothing, which lets them convert
    // to plain function pointers.
    raop_callbacks_s callbacks;
    callbacks.video_setup = [](const char* ip) { line("video_setup ip=%s", ip); };
    callbacks.video_close = [](const char* ip) { line("video_close ip=%s", ip); };
    callbacks.video_teardown = [](const char* ip, void*) { line("video_teardown ip=%s", ip); };
    callbacks.options_hook = [](const char* ip) { line("options_hook ip=%s", ip); };
    callbacks.video_process_data = onVideoData;
    callbacks.audio_init = onAudioInit;
    callbacks.audio_process = onAudioProcess;
    callbacks.audio_destroy = onAudioDestroy;
    callbacks.audio_flush = [](void*, void*) { line("audio_flush"); };
    callbacks.audio_set_volume = [](void*, void*, float v) { line("audio_set_volume volume=%.6f", double(v)); };
    callbacks.audio_set_metadata = [](void*, void*, const void*, int n) { line("audio_set_metadata length=%d", n); };
    callbacks.audio_set_coverart = [](void*, void*, const void*, int n) { line("audio_set_coverart length=%d", n); };
    callbacks.audio_set_progress = [](void*, void*, unsigned s, unsigned c, unsigned e) {
        line("audio_set_progress start=%u current=%u end=%u", s, c, e);
    };

    raop_s* raop = raop_init(48, &callbacks, pem.c_str());
    if (raop == nullptr) {
        std::fprintf(stderr, "receiver could not be made (key %s)\n", qPrintable(keyPath));
        return 1;
    }
    raop_set_log_level(raop, std::atoi(level.c_str()));
    raop_set_log_callback(raop, onLog, nullptr);

    const char* bind = address.empty() ? nullptr : address.c_str();
    // The mirror server starts before the RTSP one because its port has to be known first. With
    // port 0 the real number is there only after tcpserver_start(), in mirror->port.
    tcpserver_s* mirror = tcpserver_create(static_cast<unsigned short>(std::atoi(mirrorPort.c_str())), &callbacks);
    if (tcpserver_start(mirror, bind) < 0) {
        std::fprintf(stderr, "mirror-stream server could not start\n");
        return 1;
    }
    // Set before raop_start(), so the mirror port is in place before the first RTSP client can
    // connect.
    raop_set_mirror_port(raop, mirror->port);
    unsigned short port = static_cast<unsigned short>(std::atoi(rtspPort.c_str()));
    // The port is passed by address, and the line below prints what is in it after the call. The
    // hardware address goes in as raw bytes with a length, not as text. An empty password becomes
    // null.
    if (raop_start(raop, &port, reinterpret_cast<const char*>(mac.data()), int(mac.size()),
                   password.empty() ? nullptr : password.c_str(), bind)
        < 0) {
        std::fprintf(stderr, "RTSP server could not start\n");
        return 1;
    }
    // Printed only when both servers have started, so a script can wait for this line before it
    // connects.
    line("listening rtsp=%u mirror=%u", unsigned(port), unsigned(mirror->port));

    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    // The main thread has nothing else to do and looks at the flag about every 50 ms, so it
    // notices a signal within that time even when another thread handled it.
    while (!g_stop)
        ::usleep(50 * 1000);

    // Both servers are stopped before either is destroyed. "stopped" comes last and marks an
    // orderly end.
    raop_stop(raop);
    tcpserver_stop(mirror);
    raop_destroy(raop);
    tcpserver_destroy(mirror);
    line("stopped");
    return 0;
}
