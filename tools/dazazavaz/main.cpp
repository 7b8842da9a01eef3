// quorix-dazazavaz: the virtual audio driver "DazaZavaz" over PulseAudio (see DazaZavazBridge.h).
//
//   quorix-dazazavaz [--pcm-port 51066] [--microphone-port 51065 | --no-microphone] [--datagram-bytes 1760]
//
// Runs until SIGINT or SIGTERM, then unloads the sinks it loaded.
#include "DazaZavazBridge.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using quorix::tools::DazaZavazBridge;
using quorix::tools::DazaZavazOptions;

namespace {

// Returns the exit code for a bad command line, so main() can return it directly; a bridge that
// fails to start gives 1.
int usage()
{
    std::fprintf(stderr, "usage: quorix-dazazavaz [--pcm-port N] [--microphone-port N | --no-microphone] "
                         "[--datagram-bytes N]\n");
    return 2;
}

// Writes *port only on success, so a refused text leaves the default alone. "80x" fails because
// end stops at the x, and an empty text reads as 0 and fails the range check. 0 is refused too, so
// only --no-microphone turns the microphone off.
bool parsePort(const char* text, uint16_t* port)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 1 || v > 65535)
        return false;
    *port = uint16_t(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    DazaZavazOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null for the last argument, so an option without its value falls through to the usage
        // text.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--no-microphone") {
            options.microphonePort = 0;
        } else if (arg == "--pcm-port" && value && parsePort(value, &options.pcmPort)) {
            ++i;
        } else if (arg == "--microphone-port" && value && parsePort(value, &options.microphonePort)) {
            ++i;
        } else if (arg == "--datagram-bytes" && value) {
            // Text that is no number gives 0, which start() refuses as smaller than one frame.
            options.datagramBytes = std::atoi(value);
            ++i;
        } else {
            return usage();
        }
    }

    // The signals are waited for here; the bridge's threads inherit the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before start(): a thread created without the block could receive the signal, and
    // its default action would end the process with the modules still loaded.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DazaZavazBridge bridge(options);
    QString error;
    if (!bridge.start(&error)) {
        std::fprintf(stderr, "quorix-dazazavaz: %s\n", qPrintable(error));
        // The bridge's destructor unloads whatever start() had loaded before it failed.
        return 1;
    }
    // The joined string is a temporary that lives until the printf() call is over, so its c_str()
    // stays valid.
    std::printf("quorix-dazazavaz: sink \"%s\" -> udp %s:%u%s\n", DazaZavazBridge::kSinkName, options.host.constData(),
                options.pcmPort,
                options.microphonePort ? (" ; udp " + std::string(options.host.constData()) + ":"
                                          + std::to_string(options.microphonePort) + " -> source \""
                                          + DazaZavazBridge::kMicrophoneSourceName + "\"")
                                             .c_str()
                                       : "");
    std::fflush(stdout);
    int received = 0;
    // A signal that came during start() is still pending and is taken here at once.
    sigwait(&stopSignals, &received);
    bridge.stop();
    return 0;
}
