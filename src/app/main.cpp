// The client's entry: the command line and the display, both before the application object (so
// that --help needs no desktop and a missing one is said plainly), then the component wiring, the
// two launch phases and the event loop.
#include "app/AppDelegate.h"
#include "app/ComponentWiring.h"
#include "base/AllocatorTuning.h"
#include "base/BuildInfo.h"
#include "platform/linux/DisplayCheck.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// The version this executable reports (a build may give another, as the update tests do).
#ifndef QUORIX_APP_VERSION
#define QUORIX_APP_VERSION QUORIX_SHORT_VERSION
#endif

namespace {

constexpr const char* kUsage =
    "Usage: quorix [options]\n"
    "Cast your screen and sound to a meeting-room receiver.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this text and exit.\n"
    "  --version       Show the version and exit.\n"
    "\n"
    "Qt's own options (-platform, -display, -style and the like) are taken as Qt documents them.\n"
    "One client runs per user: a second start brings the running client's window to the front\n"
    "and ends.\n";

// Qt's own command-line options, with whether each takes a value.
struct QtOption {
    std::string_view name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"reverse", false},
    {"session", true}, {"display", true}, {"geometry", true}, {"style", true}, {"stylesheet", true},
    {"widgetcount", false}, {"nograb", false}, {"dograb", false}, {"sync", false}, {"name", true},
    {"title", true}, {"visual", true}, {"qmljsdebugger", true},
};

enum class Verdict { Run, Exit0, Usage };

struct CommandLine {
    std::string_view bad;      // the argument refused
    std::string_view platform; // -platform's value
    std::string_view display;  // -display's value
};

Verdict readCommandLine(int argc, char* argv[], CommandLine* line)
{
    std::string_view* bad = &line->bad;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return std::fputs(kUsage, stdout), Verdict::Exit0;
        if (arg == "--version")
            return std::printf("%s %s\n", QUORIX_BUNDLE_NAME, QUORIX_APP_VERSION), Verdict::Exit0;
        std::string_view name = arg;
        if (name.size() > 1 && name[0] == '-')
            name.remove_prefix(name.size() > 2 && name[1] == '-' ? 2 : 1);
        else {
            *bad = arg; // the client takes no arguments of its own
            return Verdict::Usage;
        }
        std::string_view value;
        if (const size_t eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const QtOption* known = nullptr;
        for (const QtOption& option : kQtOptions)
            if (option.name == name)
                known = &option;
        if (!known || (!known->takesValue && !value.empty())) {
            *bad = arg;
            return Verdict::Usage;
        }
        if (known->takesValue && value.empty() && arg.find('=') == std::string_view::npos) {
            if (i + 1 >= argc) {
                *bad = arg;
                return Verdict::Usage;
            }
            value = argv[++i];
        }
        if (known->name == "platform")
            line->platform = value;
        else if (known->name == "display")
            line->display = value;
    }
    return Verdict::Run;
}

} // namespace

int main(int argc, char* argv[])
{
    CommandLine line;
    switch (readCommandLine(argc, argv, &line)) {
    case Verdict::Exit0: return 0;
    case Verdict::Usage:
        std::fprintf(stderr, "quorix: unknown option or argument '%.*s'\n%s", int(line.bad.size()), line.bad.data(), kUsage);
        return 2;
    case Verdict::Run: break;
    }
    const QByteArray platform(line.platform.data(), qsizetype(line.platform.size()));
    const QByteArray display(line.display.data(), qsizetype(line.display.size()));
    if (const QString problem = quorix::platform::displayProblem(platform, display); !problem.isEmpty()) {
        std::fprintf(stderr, "quorix: needs a graphical desktop to open its window on, and finds none: %s\n",
                     qPrintable(problem));
        return 1;
    }
    // The launcher's activation token, before Qt may take it for a window of this process: a second
    // start hands it to the running client.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");

    quorix::tuneAllocator();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(QUORIX_BUNDLE_NAME));
    QApplication::setApplicationVersion(QStringLiteral(QUORIX_APP_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral(QUORIX_BUNDLE_ID));
    // The windows' application id on Wayland (and their startup notification): the desktop entry's
    // name, so the compositor shows them with its name and icon (else Qt makes one from the domain).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORIX_DESKTOP_FILE_NAME));

    quorix::registerAppComponents();

    quorix::AppDelegate delegate;
    delegate.setLaunchActivationToken(activationToken);
    if (!delegate.applicationWillFinishLaunching()) {
        delegate.applicationWillTerminate();
        return 0;
    }
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
