/*
 * Builds a small network from Linux namespaces by running the ip tool, and moves threads in and
 * out of its hosts. instance() builds the lab once: the calling thread leaves for a fresh
 * namespace that becomes the client host, and its en0 is joined to a bridge in a hub namespace.
 * addReceiver() then adds a namespace per receiver and records its index under its address. The
 * link calls and Scope find the receiver's namespace again through that map.
 */
#include "NetworkLab.h"

#include "model/QuorixGlobal.h"
#include "platform/linux/LinuxHostFacts.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace quorix::test {
namespace {

// The child starts in the network namespace of the calling thread, so commands without -n act on
// the client host only when called from a thread in it.
bool ip(const QStringList& args)
{
    return runProgram(QStringList{QStringLiteral("ip")} + args);
}

// Named namespaces of labs whose process has gone.
void removeStaleLabs()
{
    // Hub and receiver names both match: qxlab4711h and qxlab4711r0 each yield process id 4711.
    static const QRegularExpression name(QStringLiteral("^qxlab(\\d+)[hr]"));
    const QStringList entries = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    for (const QString& entry : entries) {
        const auto m = name.match(entry);
        if (!m.hasMatch())
            continue;
        const pid_t pid = pid_t(m.captured(1).toLongLong());
        // Signal 0 only asks whether the process exists. An error other than ESRCH, such as EPERM,
        // still means a live process, so its lab is kept.
        if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        ip({QStringLiteral("netns"), QStringLiteral("del"), entry});
    }
}

class LabHostFacts : public HostFactsSource {
public:
    std::vector<NetInterface> interfaces() const override { return real_.interfaces(); }
    std::optional<QString> wifiSsid() const override { return std::nullopt; }
    QString hardwareModel() const override { return QStringLiteral("Quorix test lab"); }

private:
    platform::LinuxHostFacts real_;
};

// Threads that existed before the lab stay in the machine's network; a socket one of them makes
// (the socket facility makes TCP sockets on its own thread) would not be in the lab. Say so loudly.
void warnAboutThreadsOutside()
{
    // readlink adds no terminating zero; the zeroed buffer and the size less one supply it. The
    // link text names the namespace, so equal texts mean the same network.
    char own[64] = {};
    if (readlink("/proc/thread-self/ns/net", own, sizeof own - 1) <= 0)
        return;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        char ns[64] = {};
        const QByteArray path = QStringLiteral("/proc/self/task/%1/ns/net").arg(task).toLocal8Bit();
        // A thread that ended since the listing has no link left and is passed over.
        if (readlink(path.constData(), ns, sizeof ns - 1) > 0 && qstrcmp(ns, own) != 0)
            std::fprintf(stderr, "NetworkLab: thread %s started before the lab and stays outside it; "
                                 "make the lab before the first socket\n", qPrintable(task));
    }
}

NetworkLab* g_lab = nullptr;

// Registered with atexit because named namespaces are held by their entries in /run/netns and
// would outlive the process.
void tearDownLab()
{
    delete g_lab;
    g_lab = nullptr;
}

} // namespace

// The first entry is the program, looked up on PATH, so the list must not be empty.
bool runProgram(const QStringList& argv)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    // These pointers lead into the byte arrays above, which are complete by now and must live
    // until the spawn; a null pointer ends the list.
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is dropped; error text still reaches the test's own stderr.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NetworkLab* NetworkLab::instance()
{
    // Runs once per process. A failure is remembered as well: later calls return null without
    // another try.
    static const bool made = [] {
        if (geteuid() != 0)
            return false;
        auto* lab = new NetworkLab;
        if (!lab->build()) {
            // The destructor takes away a hub that a partly successful build has already made.
            delete lab;
            return false;
        }
        g_lab = lab;
        std::atexit(tearDownLab);
        return true;
    }();
    return made ? g_lab : nullptr;
}

bool NetworkLab::build()
{
    removeStaleLabs();
    prefix_ = QStringLiteral("qxlab%1").arg(getpid());
    // The client host: this thread's own namespace, gone with the process.
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    warnAboutThreadsOutside();
    const QString hub = prefix_ + QStringLiteral("h");
    return ip({"link", "set", "lo", "up"})
        && ip({"netns", "add", hub})
        && ip({"-n", hub, "link", "add", "hub0", "type", "bridge"})
        && ip({"-n", hub, "link", "set", "hub0", "up"})
        && ip({"link", "add", clientInterface(), "type", "veth", "peer", "name", "c0", "netns", hub})
        && ip({"-n", hub, "link", "set", "c0", "master", "hub0", "up"})
        && ip({"addr", "add", clientAddress() + QStringLiteral("/24"), "brd", "+", "dev", clientInterface()})
        && ip({"link", "set", clientInterface(), "up"});
}

NetworkLab::~NetworkLab()
{
    // Deleting a namespace destroys its end of the veth pair, and the port in the hub goes with
    // it.
    for (const auto& [address, index] : receivers_)
        ip({"netns", "del", receiverNamespace(index)});
    ip({"netns", "del", prefix_ + QStringLiteral("h")});
}

QString NetworkLab::receiverNamespace(int index) const
{
    return prefix_ + QStringLiteral("r%1").arg(index);
}

QString NetworkLab::addReceiver()
{
    // The index is used up even when a step below fails, so the next call does not collide with
    // half-made names.
    const int index = nextReceiver_++;
    const QString ns = receiverNamespace(index);
    const QString hub = prefix_ + QStringLiteral("h");
    const QString port = QStringLiteral("r%1").arg(index);
    const QString address = subnet_ + QStringLiteral(".%1").arg(10 + index);
    const bool ok = ip({"netns", "add", ns})
        && ip({"-n", hub, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns})
        && ip({"-n", hub, "link", "set", port, "master", "hub0", "up"})
        && ip({"-n", ns, "link", "set", "lo", "up"})
        && ip({"-n", ns, "addr", "add", address + QStringLiteral("/24"), "brd", "+", "dev", "eth0"})
        && ip({"-n", ns, "link", "set", "eth0", "up"});
    if (!ok)
        return {};
    // Recorded only when complete, so lookups by address do not find a half-made host.
    receivers_[address] = index;
    return address;
}

QString NetworkLab::receiverNamespaceName(const QString& address) const
{
    const auto it = receivers_.find(address);
    return it == receivers_.end() ? QString() : receiverNamespace(it->second);
}

bool NetworkLab::setClientLinkUp(bool up)
{
    return ip({"link", "set", clientInterface(), up ? "up" : "down"});
}

bool NetworkLab::setReceiverLinkUp(const QString& address, bool up)
{
    const auto it = receivers_.find(address);
    if (it == receivers_.end())
        return false;
    return ip({"-n", receiverNamespace(it->second), "link", "set", "eth0", up ? "up" : "down"});
}

bool NetworkLab::addClientInterface(const QString& name, const QString& cidr, bool up)
{
    // A veth pair whose far end stays in the client host (dummy devices need a module hosts may lack).
    const QString peer = name.left(13) + QStringLiteral("_p");
    // Linux allows 15 characters in an interface name, hence 13 kept plus "_p": hotspotbridge01
    // gets the peer hotspotbridge_p. The peer is set up because a veth end has a carrier only
    // while both ends are up.
    if (!ip({"link", "add", name, "type", "veth", "peer", "name", peer}) || !ip({"link", "set", peer, "up"}))
        return false;
    // A colon marks an IPv6 address, which has no broadcast address to set. An empty cidr adds no
    // address.
    if (!cidr.isEmpty() && !(cidr.contains(QLatin1Char(':')) ? ip({"addr", "add", cidr, "dev", name}) : ip({"addr", "add", cidr, "brd", "+", "dev", name})))
        return false;
    return !up || ip({"link", "set", name, "up"});
}

bool NetworkLab::removeClientInterface(const QString& name)
{
    // Deleting one end of a veth pair removes the other as well.
    return ip({"link", "del", name});
}

void NetworkLab::installHostFacts()
{
    QuorixGlobal::setHostFactsSource(std::make_shared<LabHostFacts>());
}

NetworkLab::Scope::Scope(NetworkLab& lab, const QString& address)
{
    // For an unknown address the thread stays where it is and entered() remains false.
    const auto it = lab.receivers_.find(address);
    if (it == lab.receivers_.end())
        return;
    // setns moves a single thread, so the link is read through thread-self, and the scope must end
    // on the thread that began it. What is saved is the current namespace, so nested scopes return
    // step by step.
    saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QStringLiteral("/run/netns/%1").arg(lab.receiverNamespace(it->second)).toLocal8Bit();
    const int target = open(path.constData(), O_RDONLY | O_CLOEXEC);
    entered_ = saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

NetworkLab::Scope::~Scope()
{
    if (entered_ && setns(saved_, CLONE_NEWNET) != 0)
        std::abort(); // a test thread stuck in a receiver host must not carry on
    if (saved_ >= 0)
        close(saved_);
}

} // namespace quorix::test
