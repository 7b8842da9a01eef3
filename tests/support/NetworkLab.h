#pragma once
// A private network for tests that probe for receivers or use a receiver's fixed ports. The
// calling thread (the test's main thread) moves into a client host of its own whose only link is
// named like the client's first choice ("en0", 10.77.0.2/24); every receiver is a host of its own
// (a network namespace with "eth0" at 10.77.0.10, .11, …) on the same subnet, all joined by a
// bridge in a hub namespace. Nothing reaches the machine's real network, and each receiver can
// listen on the fixed ports without meeting the others.
//
// Needs root and the `ip` tool. Make the lab before the first socket of the process: the socket
// facility's thread, started later from the main thread, joins the client host with it. Test
// processes run side by side; each has its own lab (namespace names carry the process id), and
// labs left behind by dead processes are removed when the next one starts.
//
//   auto* lab = NetworkLab::instance();
//   if (!lab) GTEST_SKIP() << "needs root";
//   const QString rx = lab->addReceiver();
//   lab->inReceiver(rx, [&] { simulator.start(QHostAddress(rx)); }); // its sockets live there
#include "model/HostFacts.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace quorix::test {

class NetworkLab {
public:
    // The process's lab, made on first use; null when it cannot be made (not root, no `ip`).
    static NetworkLab* instance();

    QString clientInterface() const { return QStringLiteral("en0"); }
    QString clientAddress() const { return subnet_ + QStringLiteral(".2"); }
    QString broadcastAddress() const { return subnet_ + QStringLiteral(".255"); }
    QString subnet() const { return subnet_; } // "10.77.0"

    // A new receiver host on the client's subnet; returns its address.
    QString addReceiver();
    // The named network namespace of a receiver host ("" for an unknown address), for running a
    // program there with `ip netns exec <name> ...`.
    QString receiverNamespaceName(const QString& address) const;
    // Takes the client's own link ("en0") down or up again.
    bool setClientLinkUp(bool up);
    // Takes the receiver's link down (it falls silent) or up again.
    bool setReceiverLinkUp(const QString& address, bool up);
    // Adds another interface to the client host (one end of a veth pair whose other end,
    // "<name>_p", stays there too) with `cidr` ("192.168.2.1/24" or an IPv6 one), up unless `up`
    // is false. Used for the hotspot bridge and the link-local cases.
    bool addClientInterface(const QString& name, const QString& cidr, bool up = true);
    bool removeClientInterface(const QString& name);

    // Runs `fn` with the calling thread in the receiver's host: sockets made meanwhile live there.
    template <typename Fn>
    auto inReceiver(const QString& address, Fn&& fn)
    {
        Scope scope(*this, address);
        return fn();
    }

    // Makes QuorixGlobal read the client host's interfaces (and no Wi-Fi name).
    static void installHostFacts();

    class Scope {
    public:
        Scope(NetworkLab& lab, const QString& address);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool entered() const { return entered_; }

    private:
        int saved_ = -1;
        bool entered_ = false;
    };

    ~NetworkLab();

private:
    NetworkLab() = default;
    bool build();
    QString receiverNamespace(int index) const;

    QString prefix_;  // "qxlab<pid>"
    QString subnet_ = QStringLiteral("10.77.0");
    std::map<QString, int> receivers_; // address → index
    int nextReceiver_ = 0;
};

// Runs a program with arguments (no shell) from the calling thread; true on exit code 0.
bool runProgram(const QStringList& argv);

} // namespace quorix::test
