/*
 * Runs TCP and UDP sockets against each other in memory. A socket call checks its arguments on the
 * caller's thread and mostly queues a task in the shared Network; drain() runs the tasks in order
 * with the mutex held, and they change the TcpEnd or UdpEnd behind each socket and hand callbacks
 * to its delegate. A socket owns its end, the end owns the Network, and every link back is weak.
 * hold() lets tasks pile up, release() runs them in one go, and destroying FakeSockets silences
 * the sockets that outlive it.
 */
#include "platform/testing/FakeSockets.h"

#include "base/Dispatch.h"
#include "platform/api/SocketReadRequest.h"

#include <QHostAddress>

#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace quorix::test {

using net::AsyncSocket;
using net::AsyncSocketDelegate;
using net::AsyncUdpSocket;
using net::AsyncUdpSocketDelegate;
using net::DelegateQueue;
using net::SocketError;

namespace fake_net {

namespace {
// Zero or a negative number means no time-out. Otherwise the seconds are rounded to whole
// milliseconds: 1.5 gives 1500, while 0.0004 gives 0, which is still a time-out, one that fires
// without delay.
std::optional<std::chrono::milliseconds> timeoutOf(double seconds)
{
    if (seconds <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(qint64(seconds * 1000.0 + 0.5));
}

// The wildcard addresses. A listener or UDP socket bound to one of them clashes with every other
// address on the same port.
bool isAnyHost(const QString& host)
{
    return host.isEmpty() || host == QLatin1String("0.0.0.0") || host == QLatin1String("::");
}

// An address as the kernel would print it; nullopt for one it would not take.
std::optional<QString> normalHost(const QString& host)
{
    // An empty host passes as the wildcard for listening and binding. Callers that need a real
    // destination, connectToHost() and sendData(), have to reject it themselves.
    if (host.isEmpty())
        return QString();
    QHostAddress address;
    if (!address.setAddress(host.trimmed()))
        return std::nullopt;
    // One spelling per address, so that the text can serve as a map key: "0:0:0:0:0:0:0:1" becomes
    // "::1". Names are not resolved; "localhost" has already been turned down above.
    return address.toString();
}
} // namespace

struct TcpEnd;
struct UdpEnd;

// Idle and Closed both let a connect or an accept begin, so a socket can be used again after it
// closes. Connecting leads to Connected or Closed; Listening leads to Closed only.
enum class State { Idle, Connecting, Connected, Listening, Closed };

// What all sockets of one FakeSockets share. The work queue, the tables and the settings are
// guarded by `mutex`; the ends' own state is touched by the network's work only, which runs on
// the home thread (the runner's).
struct Network : std::enable_shared_from_this<Network> {
    // The constructing thread is taken as home, so this must run on the thread that the timing's
    // runner uses.
    explicit Network(Timing timing) : timing(timing), home(std::this_thread::get_id()) {}

    Timing timing;
    std::thread::id home;

    // Recursive because tasks run with it held and then call schedule(), ephemeralPort() and
    // others that lock it again.
    mutable std::recursive_mutex mutex;
    // Cleared when the FakeSockets goes. The sockets still hold this Network then, and whatever
    // they schedule is dropped.
    bool alive = true;
    std::deque<Task> work;
    // Set from the posting of a drain until it starts, so that a burst of schedule() calls shares
    // one.
    bool drainPosted = false;
    int joining = 0; // > 0 while release() hands on what was held

    QString localHost = QStringLiteral("127.0.0.1");
    qsizetype segment = 0;
    bool held = false;
    std::set<QString> unreachable;
    std::map<QString, int> connectErrors; // host -> errno a connect to it fails with
    quint16 nextPort = 40000;

    // Keyed by normalised address and port. The pointers are weak, so being listed here does not
    // keep a listener alive.
    std::map<std::pair<QString, quint16>, std::weak_ptr<TcpEnd>> listening;
    std::vector<std::weak_ptr<UdpEnd>> udp;
    std::vector<FakeSockets::Datagram> datagrams;
    // Raw pointers: closeWithError() takes an end out, and ~TcpEnd does so again for an end that
    // was never closed.
    std::set<TcpEnd*> connected;

    // Hands out 40000 to 65535. After 65535 the 16-bit counter wraps to 0, and the next call lifts
    // it back to 40000.
    quint16 ephemeralPort()
    {
        std::lock_guard lock(mutex);
        if (nextPort < 40000)
            nextPort = 40000;
        return nextPort++;
    }

    // Queues network work; it runs on the home thread, in order, as the runner gets to it.
    void schedule(Task task)
    {
        std::lock_guard lock(mutex);
        if (!alive)
            return;
        work.push_back(std::move(task));
        postDrain();
    }

    // Call with the mutex held. While the network is held nothing is posted, since release() runs
    // the backlog itself.
    void postDrain()
    {
        if (drainPosted || held)
            return;
        drainPosted = true;
        // Holds the Network weakly, so a drain still waiting in the runner neither keeps it alive
        // nor touches it once it is gone.
        auto drain = [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->drain();
        };
        if (std::this_thread::get_id() == home)
            timing.runner().post(std::move(drain));
        else
            dispatchMain([weak = weak_from_this(), drain = std::move(drain)]() mutable {
                // Hop onto the runner so that the work keeps the runner's order.
                if (auto self = weak.lock())
                    self->timing.runner().post(std::move(drain));
            });
    }

    void drain()
    {
        // The lock stays on through every task, so tasks never overlap and a call from another
        // thread that needs the mutex waits for them.
        std::unique_lock lock(mutex);
        drainPosted = false;
        // Work that a task adds is picked up by this same loop, and the drain posted for it may
        // then find the queue empty. The conditions are read again after each task.
        while (alive && !held && !work.empty()) {
            Task task = std::move(work.front());
            work.pop_front();
            task();
        }
    }

    // For time-outs. The task skips the work queue, so a timer already running still fires while
    // the network is held. It cannot be cancelled either: each caller captures a clock value and
    // compares it when the timer fires.
    void after(std::chrono::milliseconds delay, Task task)
    {
        timing.runner().postDelayed(delay, [weak = weak_from_this(), task = std::move(task)] {
            auto self = weak.lock();
            if (!self)
                return;
            std::lock_guard lock(self->mutex);
            if (self->alive)
                task();
        });
    }

    std::shared_ptr<TcpEnd> listenerFor(const QString& host, quint16 port);
    void carry(const std::shared_ptr<TcpEnd>& to, const QByteArray& bytes);
    void sendDatagram(const std::shared_ptr<UdpEnd>& from, const QByteArray& data, const QString& host, quint16 port, long tag);
};

// One end of a TCP connection (or a listener), the state behind a FakeTcpSocket.
struct TcpEnd : std::enable_shared_from_this<TcpEnd> {
    using ReadKind = SocketReadRequest::Kind;
    using ReadOp = SocketReadRequest;
    struct WriteOp {
        QByteArray data;
        long tag = 0;
    };

    explicit TcpEnd(std::shared_ptr<Network> network) : network(std::move(network)) {}
    ~TcpEnd()
    {
        // The set holds a raw pointer to this end, so it has to go before the memory does. The
        // lock is released before the members are destroyed, which lets this end be the last
        // holder of the Network.
        std::lock_guard lock(network->mutex);
        network->connected.erase(this);
    }

    std::shared_ptr<Network> network;
    // Weak, because the socket owns this end; a strong pointer would make a cycle. The same goes
    // for the two ends of a connection and their peer pointers.
    std::weak_ptr<AsyncSocket> owner;
    std::weak_ptr<TcpEnd> peer;
    // Written by network work and by connectToHost() and acceptOnInterface(), and read by socket
    // calls on other threads, hence atomic.
    std::atomic<State> state{State::Idle};
    // Writes accepted by writeData() and not yet carried or dropped. It includes those still in
    // the network's work queue, which `writes` does not hold yet.
    std::atomic<long> writesPending{0};

    // Separate from the network's mutex so that the address getters need not wait for a running
    // task. Where both are held, the network's is taken first; keep that order.
    mutable std::mutex addressMutex;
    QString localHost;
    quint16 localPort = 0;
    QString peerHost;
    quint16 peerPort = 0;

    std::deque<ReadOp> reads;
    std::deque<WriteOp> writes; // queued while connecting
    QByteArray inbound;
    bool closeAfterWrites = false;
    bool streaming = false;    // every byte goes to the delegate as it comes, without reads
    uint64_t readClock = 0;    // bumped whenever the head read changes
    uint64_t connectClock = 0; // bumped when a connect attempt ends

    template <typename Fn>
    void deliver(Fn fn)
    {
        net::deliverToDelegate(owner, std::move(fn));
    }

    void setAddresses(QString lh, quint16 lp, QString ph, quint16 pp)
    {
        std::lock_guard lock(addressMutex);
        localHost = std::move(lh);
        localPort = lp;
        peerHost = std::move(ph);
        peerPort = pp;
    }

    // ---- network work ----

    void connectTo(const QString& host, quint16 port, double timeout)
    {
        // connectToHost() set Connecting when it was called. If a close queued before it has run
        // since, the attempt is already over and was reported.
        if (state.load() != State::Connecting)
            return;
        // Tells this attempt's timer from a later one on the same socket. If this is 1, connecting
        // makes it 2, closing 3 and the next attempt 4, so the old timer sees that 1 is stale.
        const uint64_t attempt = ++connectClock;
        // The timer has to start before the host is looked up: an unreachable host returns below
        // with the end still Connecting, and then only this timer or a close ends the attempt.
        if (const auto t = timeoutOf(timeout)) {
            network->after(*t, [self = shared_from_this(), attempt] {
                if (self->state.load() == State::Connecting && self->connectClock == attempt)
                    self->closeWithError(SocketError::facility(SocketError::ConnectTimeout, QStringLiteral("Attempt to connect to host timed out")), true);
            });
        }
        {
            std::lock_guard lock(addressMutex);
            peerHost = host;
            peerPort = port;
        }
        int connectError = 0;
        {
            std::lock_guard lock(network->mutex);
            if (const auto it = network->connectErrors.find(host); it != network->connectErrors.end())
                connectError = it->second;
        }
        // A set error comes before the unreachable check, so a host with both fails at once
        // instead of hanging.
        if (connectError != 0) {
            closeWithError(SocketError::posix(connectError), true);
            return;
        }
        if (network->unreachable.count(host))
            return; // no answer: the time-out ends it, if there is one
        auto listener = network->listenerFor(host, port);
        if (!listener) {
            closeWithError(SocketError::posix(ECONNREFUSED), true);
            return;
        }
        // The listening end can outlive its socket for a moment, until the queued ownerReleased()
        // runs. With no delegate to hand a connection to, the connect is refused.
        auto listenerSocket = listener->owner.lock();
        if (!listenerSocket) {
            closeWithError(SocketError::posix(ECONNREFUSED), true);
            return;
        }
        // A connection to loopback appears to come from loopback; any other comes from the address
        // set with setLocalHost().
        const QString from = host == QLatin1String("127.0.0.1") ? host : network->localHost;
        const quint16 fromPort = network->ephemeralPort();
        // The accepted socket starts with the listener's delegate and queue. Its addresses mirror
        // the caller's: its local side is the host and port that were dialled.
        auto accepted = makeSocket(network, listenerSocket->delegate(), listenerSocket->delegateQueue());
        auto other = endOf(*accepted);
        other->setAddresses(host, port, from, fromPort);
        // Connected before the socket is handed out, so that its new owner can read and write
        // straight away.
        other->state.store(State::Connected);
        {
            std::lock_guard lock(addressMutex);
            localHost = from;
            localPort = fromPort;
        }
        other->peer = weak_from_this();
        peer = other;
        network->connected.insert(other.get());
        network->connected.insert(this);
        // The callback carries the only lasting reference to the accepted socket. A delegate that
        // does not keep it lets it die, and that closes the connection on the caller's side too.
        std::shared_ptr<AsyncSocket> handed = accepted;
        listener->deliver([handed](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidAcceptNewSocket(s, handed); });
        ++connectClock;
        state.store(State::Connected);
        // Handed over before the pumps below, so that the connect callback comes ahead of those
        // for writes and reads queued while connecting.
        deliver([host, port](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidConnectToHost(s, host, port); });
        pumpWrites();
        // A read queued while connecting got no timer, so its time-out counts from here and not
        // from the call that asked for it.
        startHeadRead();
        pumpReads();
    }

    void enqueueRead(ReadOp op)
    {
        const State s = state.load();
        // Reads may wait for the connection, but once the end is only finishing its writes no more
        // are taken, and they are dropped without a callback.
        if ((s != State::Connecting && s != State::Connected) || closeAfterWrites)
            return;
        reads.push_back(std::move(op));
        // Only the head read has a timer, and a size of 1 means that this read has just become the
        // head.
        if (reads.size() == 1)
            startHeadRead();
        if (s == State::Connected)
            pumpReads();
    }

    void enqueueWrite(WriteOp op)
    {
        const State s = state.load();
        // The end closed between writeData() and now. The write is dropped, and the count that
        // writeData() added is given back.
        if (s != State::Connecting && s != State::Connected) {
            writesPending.fetch_sub(1);
            return;
        }
        writes.push_back(std::move(op));
        if (s == State::Connected)
            pumpWrites();
    }

    void pumpWrites()
    {
        while (!writes.empty() && state.load() == State::Connected) {
            WriteOp op = std::move(writes.front());
            writes.pop_front();
            // A write is done once the network has its bytes, whether or not the other side has
            // read them. If that side is gone the bytes vanish, and the write is still reported.
            if (auto other = peer.lock())
                network->carry(other, op.data);
            // Counted off before the callback goes out, so that a delegate asking for
            // writeQueueCount() from it does not find this write still there.
            writesPending.fetch_sub(1);
            const long tag = op.tag;
            deliver([tag](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidWriteData(s, tag); });
        }
        // The close that disconnectAfterWriting() put off. The last bytes are already queued for
        // the peer ahead of the news of the close, so it gets them first.
        if (writes.empty() && closeAfterWrites && state.load() == State::Connected)
            closeWithError(SocketError::none(), true);
    }

    void arrive(const QByteArray& bytes, bool pump)
    {
        // Bytes that were under way when this end closed are dropped here.
        if (state.load() != State::Connected)
            return;
        inbound += bytes;
        // Not pumped during release(): the pieces gather in `inbound` until release() serves the
        // reads.
        if (pump)
            pumpReads();
    }

    void peerClosed()
    {
        if (state.load() != State::Connected)
            return;
        // Reads that the buffered bytes can satisfy are served before the close is reported; what
        // is left over is discarded. The state is checked again because a read that hits its
        // maximum length closes the end itself.
        pumpReads();
        if (state.load() == State::Connected)
            closeWithError(SocketError::facility(SocketError::Closed, QStringLiteral("Socket closed by remote peer")), true);
    }

    // Call whenever the front of `reads` changes. The clock moves even when no read is left, which
    // makes the previous timer stale: a read started at 5 is served, the clock goes to 6, and its
    // timer then does nothing.
    void startHeadRead()
    {
        const uint64_t id = ++readClock;
        if (reads.empty() || state.load() != State::Connected)
            return;
        if (const auto t = timeoutOf(reads.front().timeout)) {
            network->after(*t, [self = shared_from_this(), id] {
                if (self->state.load() == State::Connected && self->readClock == id && !self->reads.empty())
                    self->closeWithError(SocketError::facility(SocketError::ReadTimeout, QStringLiteral("Read operation timed out")), true);
            });
        }
    }

    void pumpReads()
    {
        // In streaming mode the whole buffer goes out with tag 0 and queued reads get none of it.
        // The exchange empties `inbound`, so no byte is delivered twice.
        if (streaming && !inbound.isEmpty() && state.load() == State::Connected) {
            deliver([data = std::exchange(inbound, {})](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidReadData(s, data, 0); });
            return;
        }
        // One arrival can serve several reads. With 10 bytes buffered and two reads that take 4
        // each, both are served and 2 bytes stay for the next one.
        while (!reads.empty() && state.load() == State::Connected) {
            ReadOp& op = reads.front();
            const qsizetype take = op.bytesToTake(inbound);
            if (take == SocketReadRequest::kMaxedOut) {
                closeWithError(SocketError::facility(SocketError::ReadMaxedOut, QStringLiteral("Read operation reached set maximum length")), true);
                return;
            }
            // The head read blocks those behind it, even if they could be served already, so reads
            // finish in the order asked.
            if (take == SocketReadRequest::kWait)
                break;
            QByteArray data = inbound.left(take);
            inbound.remove(0, take);
            // `op` refers to the front of the queue and dangles after pop_front(), so the tag is
            // copied first.
            const long tag = op.tag;
            reads.pop_front();
            // The next read's time-out starts now that it is the head, not when it was queued.
            startHeadRead();
            deliver([data = std::move(data), tag](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidReadData(s, data, tag); });
        }
    }

    void requestClose(bool afterWrites)
    {
        const State s = state.load();
        if (s == State::Closed || s == State::Idle)
            return;
        // Only writes still waiting put the close off, and pumpWrites() closes after the last.
        // Work runs in call order, so every write made before disconnectAfterWriting() has reached
        // `writes` by now, or has already been carried.
        if (afterWrites && !writes.empty() && (s == State::Connected || s == State::Connecting)) {
            closeAfterWrites = true;
            reads.clear();
            return;
        }
        closeWithError(SocketError::none(), true);
    }

    void ownerReleased()
    {
        if (closeAfterWrites && !writes.empty())
            return; // finishes writing, then closes
        // No report, as the socket and its delegate link are gone. The peer still hears of the
        // close.
        closeWithError(SocketError::none(), false);
    }

    // Every ending comes through here: errors, time-outs, requests and a released socket. It
    // leaves the end empty, ready for another connect or accept.
    void closeWithError(const SocketError& error, bool report)
    {
        // The exchange makes a second call harmless: it finds Closed, tells no peer and reports
        // nothing.
        const State before = state.exchange(State::Closed);
        if (before == State::Listening) {
            for (auto it = network->listening.begin(); it != network->listening.end();) {
                // Matched by identity, so listeners with the same port on other addresses keep
                // their entries.
                if (it->second.lock().get() == this)
                    it = network->listening.erase(it);
                else
                    ++it;
            }
        }
        network->connected.erase(this);
        if (before == State::Connected) {
            // Queued rather than called, so that the peer handles the bytes already on their way
            // to it first. The task keeps the peer's end alive until then.
            if (auto other = peer.lock())
                network->schedule([other] { other->peerClosed(); });
        }
        peer.reset();
        // Covers only the writes that reached this end. Those still in the work queue give back
        // their own count in enqueueWrite().
        writesPending.fetch_sub(long(writes.size()));
        writes.clear();
        reads.clear();
        inbound.clear();
        closeAfterWrites = false;
        // Moving both clocks disarms the read and connect timers still running.
        ++readClock;
        ++connectClock;
        if (report && before != State::Closed && before != State::Idle)
            deliver([error](AsyncSocketDelegate& d, AsyncSocket& s) { d.socketDidDisconnect(s, error); });
    }

    static std::shared_ptr<AsyncSocket> makeSocket(const std::shared_ptr<Network>& network, AsyncSocketDelegate* delegate,
                                                   DelegateQueue queue);
    static std::shared_ptr<TcpEnd> endOf(AsyncSocket& socket);
};

// A TCP socket of the in-memory network.
class FakeTcpSocket final : public AsyncSocket {
public:
    FakeTcpSocket(AsyncSocketDelegate* delegate, DelegateQueue queue, std::shared_ptr<TcpEnd> end)
        : AsyncSocket(delegate, std::move(queue)), end_(std::move(end))
    {
    }
    ~FakeTcpSocket() override
    {
        // The task keeps the end alive after the socket is gone and takes its turn behind earlier
        // calls, so data written just before the socket was destroyed still goes out.
        end_->network->schedule([e = end_] { e->ownerReleased(); });
    }

    // False means that nothing was started and no callback will follow. True means only that the
    // attempt is queued; its outcome comes through the delegate.
    bool connectToHost(const QString& host, quint16 port, double timeoutSeconds, SocketError* error) override
    {
        auto fail = [error](SocketError::Code code, const char* text) {
            if (error)
                *error = SocketError::facility(code, QString::fromLatin1(text));
            return false;
        };
        if (port == 0)
            return fail(SocketError::BadParam, "Invalid port");
        const auto address = normalHost(host);
        // normalHost() accepts an empty host as the wildcard, which is no destination, so that is
        // checked separately.
        if (host.trimmed().isEmpty() || !address)
            return fail(SocketError::BadParam, "Unknown host");
        State expected = end_->state.load();
        // The exchange lets just one of two simultaneous calls start. Connecting is set here and
        // not in the task, so that a write made right after this call is accepted.
        if ((expected != State::Idle && expected != State::Closed) || !end_->state.compare_exchange_strong(expected, State::Connecting))
            return fail(SocketError::BadConfig, "Attempting to connect while connected or accepting connections. Disconnect first.");
        end_->network->schedule([e = end_, h = *address, port, timeoutSeconds] { e->connectTo(h, port, timeoutSeconds); });
        return true;
    }

    // Takes effect before it returns, unlike a connect, so localPort() gives the chosen port at
    // once. Port 0 picks an ephemeral one.
    bool acceptOnInterface(const QString& host, quint16 port, SocketError* error) override
    {
        const auto address = normalHost(host);
        if (!address) {
            if (error)
                *error = SocketError::facility(SocketError::BadParam, QStringLiteral("Unknown interface"));
            return false;
        }
        State expected = end_->state.load();
        if (expected != State::Idle && expected != State::Closed) {
            if (error)
                *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Attempting to accept while connected or accepting connections. Disconnect first."));
            return false;
        }
        Network& network = *end_->network;
        std::lock_guard lock(network.mutex);
        const quint16 p = port ? port : network.ephemeralPort();
        for (const auto& [key, weak] : network.listening) {
            auto other = weak.lock();
            if (other && other->state.load() == State::Listening && key.second == p && (key.first == *address || isAnyHost(key.first) || isAnyHost(*address))) {
                if (error)
                    *error = SocketError::posix(EADDRINUSE);
                return false;
            }
        }
        // Replaces an entry left under this key by a listener that is gone.
        network.listening[{*address, p}] = end_;
        end_->setAddresses(*address, p, {}, 0);
        end_->state.store(State::Listening);
        return true;
    }

    void readData(double timeoutSeconds, long tag) override
    {
        TcpEnd::ReadOp op;
        op.timeout = timeoutSeconds;
        op.tag = tag;
        queueRead(std::move(op));
    }

    void readDataToLength(qsizetype length, double timeoutSeconds, long tag) override
    {
        // Ignored without a callback, as is an empty delimiter below.
        if (length <= 0)
            return;
        TcpEnd::ReadOp op;
        op.kind = TcpEnd::ReadKind::Length;
        op.length = length;
        op.timeout = timeoutSeconds;
        op.tag = tag;
        queueRead(std::move(op));
    }

    void readDataToData(const QByteArray& delimiter, double timeoutSeconds, long tag, qsizetype maxLength) override
    {
        if (delimiter.isEmpty())
            return;
        TcpEnd::ReadOp op;
        op.kind = TcpEnd::ReadKind::Delimiter;
        op.delimiter = delimiter;
        op.maxLength = maxLength;
        op.timeout = timeoutSeconds;
        op.tag = tag;
        queueRead(std::move(op));
    }

    void writeData(const QByteArray& data, double /*timeoutSeconds*/, long tag) override
    {
        // The network takes every byte at once, so a write never times out here.
        if (data.isEmpty())
            return;
        const State s = end_->state.load();
        if (s != State::Connecting && s != State::Connected)
            return;
        // Counted on the caller's thread, so writeQueueCount() includes the write before the
        // network gets to it.
        end_->writesPending.fetch_add(1);
        end_->network->schedule([e = end_, op = TcpEnd::WriteOp{data, tag}]() mutable { e->enqueueWrite(std::move(op)); });
    }

    std::size_t writeQueueCount() const override
    {
        // Writes still in the work queue may not have been counted off yet, so a closed socket
        // answers 0 without looking.
        if (end_->state.load() == State::Closed)
            return 0;
        return std::size_t(std::max(0L, end_->writesPending.load()));
    }

    void disconnect() override
    {
        // Takes its turn in the queue: writes made earlier on a connected socket go out first, and
        // isConnected() stays true until the task runs.
        end_->network->schedule([e = end_] { e->requestClose(false); });
    }
    void disconnectAfterWriting() override
    {
        end_->network->schedule([e = end_] { e->requestClose(true); });
    }
    bool setNoDelay(bool) override { return true; }

    bool isConnected() const override { return end_->state.load() == State::Connected; }
    bool isDisconnected() const override
    {
        const State s = end_->state.load();
        return s == State::Idle || s == State::Closed;
    }
    QString connectedHost() const override
    {
        // The addresses are not cleared on closing, so the state decides whether there is a peer
        // to name. localHost() and localPort() have no such check and keep giving the last ones.
        if (!isConnected())
            return {};
        std::lock_guard lock(end_->addressMutex);
        return end_->peerHost;
    }
    quint16 connectedPort() const override
    {
        if (!isConnected())
            return 0;
        std::lock_guard lock(end_->addressMutex);
        return end_->peerPort;
    }
    QString localHost() const override
    {
        std::lock_guard lock(end_->addressMutex);
        return end_->localHost;
    }
    quint16 localPort() const override
    {
        std::lock_guard lock(end_->addressMutex);
        return end_->localPort;
    }

    const std::shared_ptr<TcpEnd>& end() const { return end_; }

private:
    void queueRead(TcpEnd::ReadOp op)
    {
        end_->network->schedule([e = end_, op = std::move(op)]() mutable { e->enqueueRead(std::move(op)); });
    }

    std::shared_ptr<TcpEnd> end_;
};

// The socket owns the end and the end refers back weakly, so the owner can be set only once the
// socket is in its shared pointer.
std::shared_ptr<AsyncSocket> TcpEnd::makeSocket(const std::shared_ptr<Network>& network, AsyncSocketDelegate* delegate,
                                                DelegateQueue queue)
{
    auto end = std::make_shared<TcpEnd>(network);
    auto socket = std::make_shared<FakeTcpSocket>(delegate, std::move(queue), end);
    end->owner = socket;
    return socket;
}

// The cast is unchecked: pass only sockets made by a FakeSockets.
std::shared_ptr<TcpEnd> TcpEnd::endOf(AsyncSocket& socket)
{
    return static_cast<FakeTcpSocket&>(socket).end();
}

// Call with the mutex held. The exact address wins over the wildcards, and null makes the caller
// refuse the connection.
std::shared_ptr<TcpEnd> Network::listenerFor(const QString& host, quint16 port)
{
    auto it = listening.find({host, port});
    if (it == listening.end())
        it = listening.find({QString(), port});
    if (it == listening.end())
        it = listening.find({QStringLiteral("0.0.0.0"), port});
    if (it == listening.end())
        return nullptr;
    auto end = it->second.lock();
    if (!end || end->state.load() != State::Listening)
        return nullptr;
    return end;
}

void Network::carry(const std::shared_ptr<TcpEnd>& to, const QByteArray& bytes)
{
    // With a segment size of 4, 10 bytes arrive as 4, 4 and 2, each in its own task, so reads can
    // be served in between. Size 0 sends the bytes whole.
    const qsizetype piece = segment > 0 ? segment : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        // `joining` is read when the piece arrives, not when it is sent, so bytes written before
        // release() are joined too.
        schedule([this, to, part = bytes.mid(at, piece)] { to->arrive(part, joining == 0); });
    }
}

// One UDP socket of the in-memory network.
struct UdpEnd : std::enable_shared_from_this<UdpEnd> {
    explicit UdpEnd(std::shared_ptr<Network> network) : network(std::move(network)) {}

    std::shared_ptr<Network> network;
    std::weak_ptr<AsyncUdpSocket> owner;
    // Guarded by network->mutex.
    bool bound = false;
    // An end gets datagrams only when it is both bound and receiving; the two may be set in either
    // order.
    bool receiving = false;
    bool closed = false;
    bool broadcast = false;
    bool reuse = false;
    QString host;
    quint16 port = 0;
    std::shared_ptr<const AsyncUdpSocket::ReceiveFilter> filter;

    template <typename Fn>
    void deliver(Fn fn)
    {
        net::deliverToDelegate(owner, std::move(fn));
    }
};

void Network::sendDatagram(const std::shared_ptr<UdpEnd>& from, const QByteArray& data, const QString& host, quint16 port, long tag)
{
    if (from->closed) {
        from->deliver([tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
            d.udpSocketDidNotSendData(s, tag, SocketError::facility(SocketError::Closed, QStringLiteral("Socket closed")));
        });
        return;
    }
    const bool toAll = host == QLatin1String("255.255.255.255") || host.endsWith(QLatin1String(".255"));
    if (toAll && !from->broadcast) {
        from->deliver([tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpSocketDidNotSendData(s, tag, SocketError::posix(EACCES)); });
        return;
    }
    const QString fromHost = isAnyHost(from->host) ? localHost : from->host;
    // Recorded before the reachability check, so datagrams() also lists those that get lost, but
    // not those refused above.
    datagrams.push_back({data, fromHost, from->port, host, port});
    // Reported as sent whether or not anybody receives it, as UDP gives no such news.
    from->deliver([tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpSocketDidSendData(s, tag); });
    if (unreachable.count(host))
        return;
    std::erase_if(udp, [](const std::weak_ptr<UdpEnd>& w) { return w.expired(); });
    for (const auto& weak : udp) {
        auto to = weak.lock();
        // The sender is not left out: a broadcast comes back to it if it is receiving on the port
        // it sent to.
        if (!to || to->closed || !to->bound || !to->receiving || to->port != port)
            continue;
        if (!toAll && !isAnyHost(to->host) && to->host != host)
            continue;
        // The filter runs inside network work with the mutex held, so it must not wait for another
        // thread that needs this network.
        if (to->filter && *to->filter && !(*to->filter)(QByteArrayView(data), fromHost))
            continue;
        const quint16 fromPort = from->port;
        to->deliver([data, fromHost, fromPort](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
            d.udpSocketDidReceiveData(s, data, fromHost, fromPort);
        });
    }
}

class FakeUdpSocket final : public AsyncUdpSocket {
public:
    FakeUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue, std::shared_ptr<UdpEnd> end)
        : AsyncUdpSocket(delegate, std::move(queue)), end_(std::move(end))
    {
    }
    ~FakeUdpSocket() override
    {
        std::lock_guard lock(end_->network->mutex);
        // Immediate, unlike the end of a TCP socket: datagrams still in the work queue are not
        // sent.
        end_->closed = true;
    }

    void setReuseAddress(bool on, bool /*alsoPort*/) override
    {
        std::lock_guard lock(end_->network->mutex);
        end_->reuse = on;
    }

    bool bindToPort(quint16 port, const QString& host, SocketError* error) override
    {
        const auto address = normalHost(host);
        if (!address) {
            if (error)
                *error = SocketError::facility(SocketError::BadParam, QStringLiteral("Unknown interface"));
            return false;
        }
        Network& network = *end_->network;
        std::lock_guard lock(network.mutex);
        if (end_->closed) {
            if (error)
                *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Socket closed"));
            return false;
        }
        // The implicit bind done by the first sendData() counts as well, so an explicit bind has
        // to come before it.
        if (end_->bound) {
            if (error)
                *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Cannot bind a socket more than once."));
            return false;
        }
        const quint16 p = port ? port : network.ephemeralPort();
        for (const auto& weak : network.udp) {
            auto other = weak.lock();
            if (!other || other == end_ || other->closed || !other->bound || other->port != p)
                continue;
            const bool overlap = other->host == *address || isAnyHost(other->host) || isAnyHost(*address);
            // Sharing a port takes setReuseAddress() on both sockets, each before the later one
            // binds.
            if (overlap && !(other->reuse && end_->reuse)) {
                if (error)
                    *error = SocketError::posix(EADDRINUSE);
                return false;
            }
        }
        end_->host = *address;
        end_->port = p;
        end_->bound = true;
        return true;
    }

    bool enableBroadcast(bool on, SocketError* error) override
    {
        std::lock_guard lock(end_->network->mutex);
        if (end_->closed) {
            if (error)
                *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Socket closed"));
            return false;
        }
        end_->broadcast = on;
        return true;
    }

    bool beginReceiving(SocketError* error) override
    {
        std::lock_guard lock(end_->network->mutex);
        if (end_->closed) {
            if (error)
                *error = SocketError::facility(SocketError::BadConfig, QStringLiteral("Socket closed"));
            return false;
        }
        end_->receiving = true;
        return true;
    }

    void setReceiveFilter(ReceiveFilter filter) override
    {
        std::lock_guard lock(end_->network->mutex);
        end_->filter = filter ? std::make_shared<const ReceiveFilter>(std::move(filter)) : nullptr;
    }

    void sendData(const QByteArray& data, const QString& host, quint16 port, double /*timeoutSeconds*/, long tag) override
    {
        const auto to = normalHost(host);
        if (!to || host.trimmed().isEmpty() || port == 0 || data.size() > kMaxDatagram) {
            // This goes straight to the delegate without passing through the work queue, so it can
            // overtake the results of earlier sends and is not stopped by hold().
            net::deliverToDelegate(weak_from_this(), [tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
                d.udpSocketDidNotSendData(s, tag, SocketError::facility(SocketError::BadParam, QStringLiteral("Invalid destination or datagram")));
            });
            return;
        }
        Network& network = *end_->network;
        {
            std::lock_guard lock(network.mutex);
            // A first send from an unbound socket picks a port right away, so localPort() is known
            // on return and answers can find the socket. The host stays empty, the wildcard.
            if (!end_->bound && !end_->closed) {
                end_->port = network.ephemeralPort();
                end_->bound = true;
            }
        }
        network.schedule([e = end_, data, h = *to, port, tag] { e->network->sendDatagram(e, data, h, port, tag); });
    }

    void close() override
    {
        // Queued, so datagrams sent before close() still go out. Closing twice gives one callback,
        // because the second task finds `closed` set.
        end_->network->schedule([e = end_] {
            if (e->closed)
                return;
            e->closed = true;
            e->deliver([](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.udpSocketDidClose(s, SocketError::none()); });
        });
    }

    bool isBound() const override
    {
        std::lock_guard lock(end_->network->mutex);
        return end_->bound && !end_->closed;
    }
    bool isClosed() const override
    {
        std::lock_guard lock(end_->network->mutex);
        return end_->closed;
    }
    QString localHost() const override
    {
        std::lock_guard lock(end_->network->mutex);
        return end_->bound ? (end_->host.isEmpty() ? QStringLiteral("0.0.0.0") : end_->host) : QString();
    }
    quint16 localPort() const override
    {
        std::lock_guard lock(end_->network->mutex);
        return end_->bound ? end_->port : 0;
    }

private:
    std::shared_ptr<UdpEnd> end_;
};

} // namespace fake_net

using fake_net::Network;
using fake_net::State;
using fake_net::TcpEnd;

FakeSockets::FakeSockets(Timing timing)
    : network_(std::make_shared<Network>(timing)), override_(*this)
{
}

FakeSockets::~FakeSockets()
{
    // Sockets may live on and keep the Network alive. Tasks hold ends, which hold the Network,
    // which holds the tasks; clearing the queue breaks that cycle. `alive` goes first so that
    // nothing destroyed here can queue more.
    std::lock_guard lock(network_->mutex);
    network_->alive = false;
    network_->work.clear();
}

std::shared_ptr<AsyncSocket> FakeSockets::createSocket(AsyncSocketDelegate* delegate, DelegateQueue queue)
{
    return TcpEnd::makeSocket(network_, delegate, std::move(queue));
}

std::shared_ptr<AsyncUdpSocket> FakeSockets::createUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue)
{
    auto end = std::make_shared<fake_net::UdpEnd>(network_);
    auto socket = std::make_shared<fake_net::FakeUdpSocket>(delegate, std::move(queue), end);
    end->owner = socket;
    std::lock_guard lock(network_->mutex);
    // Listed from creation; sendDatagram() and bindToPort() pass over ends that are not bound yet.
    network_->udp.push_back(end);
    return socket;
}

DelegateQueue FakeSockets::queue() const
{
    // A plain pointer, so the runner must outlive the returned queue. Callbacks posted here run in
    // the same order as the network's own work.
    TaskRunner* runner = &network_->timing.runner();
    return DelegateQueue::custom([runner](Task task) { runner->post(std::move(task)); });
}

FakeSockets::Pair FakeSockets::connectedPair(AsyncSocketDelegate* first, AsyncSocketDelegate* second)
{
    return connectedPair(first, DelegateQueue::main(), second, DelegateQueue::main());
}

// Joins the two ends directly, with no listener and no connect or accept callbacks, so both
// sockets can be used as soon as this returns.
FakeSockets::Pair FakeSockets::connectedPair(AsyncSocketDelegate* first, DelegateQueue firstQueue,
                                             AsyncSocketDelegate* second, DelegateQueue secondQueue)
{
    Pair pair{createSocket(first, std::move(firstQueue)), createSocket(second, std::move(secondQueue))};
    auto a = TcpEnd::endOf(*pair.first);
    auto b = TcpEnd::endOf(*pair.second);
    const quint16 pa = network_->ephemeralPort();
    const quint16 pb = network_->ephemeralPort();
    a->setAddresses(QStringLiteral("10.0.0.1"), pa, QStringLiteral("10.0.0.2"), pb);
    b->setAddresses(QStringLiteral("10.0.0.2"), pb, QStringLiteral("10.0.0.1"), pa);
    a->peer = b;
    b->peer = a;
    a->state.store(State::Connected);
    b->state.store(State::Connected);
    std::lock_guard lock(network_->mutex);
    network_->connected.insert(a.get());
    network_->connected.insert(b.get());
    return pair;
}

void FakeSockets::streamReads(AsyncSocket& socket)
{
    auto end = TcpEnd::endOf(socket);
    {
        std::lock_guard lock(network_->mutex);
        end->streaming = true;
    }
    // Bytes that arrived before the switch go out now instead of waiting for the next ones.
    network_->schedule([end] { end->pumpReads(); });
}

void FakeSockets::setLocalHost(const QString& host)
{
    std::lock_guard lock(network_->mutex);
    network_->localHost = host;
}

void FakeSockets::setSegmentSize(qsizetype bytes)
{
    std::lock_guard lock(network_->mutex);
    network_->segment = std::max<qsizetype>(0, bytes);
}

void FakeSockets::hold()
{
    std::lock_guard lock(network_->mutex);
    network_->held = true;
}

void FakeSockets::release()
{
    std::lock_guard lock(network_->mutex);
    if (!network_->held)
        return;
    network_->held = false;
    // What was held arrives in one go: each reader gets all its bytes before its reads are served.
    ++network_->joining;
    // The backlog runs here, on the calling thread, so call this from the home thread. The loop
    // also takes what the tasks add, such as the pieces that a held write is cut into.
    while (!network_->work.empty()) {
        Task task = std::move(network_->work.front());
        network_->work.pop_front();
        task();
    }
    --network_->joining;
    for (TcpEnd* end : network_->connected)
        end->pumpReads();
    network_->postDrain();
}

// Give the host as QHostAddress prints it, since connectTo() looks it up in that form. An errnum
// of 0 removes the entry.
void FakeSockets::setConnectError(const QString& host, int errnum)
{
    std::lock_guard lock(network_->mutex);
    if (errnum != 0)
        network_->connectErrors[host] = errnum;
    else
        network_->connectErrors.erase(host);
}

// Affects new connects, which then hang until their time-out, and datagrams, which are lost.
// Connections already made carry on.
void FakeSockets::setUnreachable(const QString& host, bool unreachable)
{
    std::lock_guard lock(network_->mutex);
    if (unreachable)
        network_->unreachable.insert(host);
    else
        network_->unreachable.erase(host);
}

std::vector<FakeSockets::Datagram> FakeSockets::datagrams() const
{
    std::lock_guard lock(network_->mutex);
    return network_->datagrams;
}

// Counts ends, not pairs: one connection between two of these sockets gives 2, and 1 for the
// moment between one side closing and the other hearing of it.
int FakeSockets::openConnections() const
{
    std::lock_guard lock(network_->mutex);
    return int(network_->connected.size());
}

int FakeSockets::listeners() const
{
    std::lock_guard lock(network_->mutex);
    int n = 0;
    for (const auto& [key, weak] : network_->listening)
        n += weak.expired() ? 0 : 1;
    return n;
}

} // namespace quorix::test
