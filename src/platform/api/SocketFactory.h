#pragma once
// Where the client's TCP and UDP sockets come from. The client uses the operating system's
// (SocketFactory::system()); tests put an in-memory network in its place
// (platform/testing/FakeSockets.h) so that protocol code talks to a scripted peer without a real
// port. Code that makes sockets asks SocketFactory::main(), the way time-driven code asks
// Timing::main(): an override made before the objects under test reaches every socket they make.
#include "platform/api/AsyncSocket.h"
#include "platform/api/AsyncUdpSocket.h"
#include "platform/api/SocketFactory.h"

#include <memory>

namespace quorix::net {

class SocketFactory {
public:
    virtual ~SocketFactory() = default;

    // A new TCP socket, idle until it connects or listens.
    virtual std::shared_ptr<AsyncSocket> createSocket(AsyncSocketDelegate* delegate,
                                                      DelegateQueue queue = DelegateQueue::main()) = 0;
    // A new UDP socket, unbound.
    virtual std::shared_ptr<AsyncUdpSocket> createUdpSocket(AsyncUdpSocketDelegate* delegate,
                                                            DelegateQueue queue = DelegateQueue::main()) = 0;

    // The operating system's sockets.
    static SocketFactory& system();
    // The system's sockets, unless a SocketFactoryOverride lives.
    static SocketFactory& main();
};

// While it lives, SocketFactory::main() gives `factory`. Overrides nest; make and drop them on the
// main thread, before the objects that make sockets.
class SocketFactoryOverride {
public:
    explicit SocketFactoryOverride(SocketFactory& factory);
    ~SocketFactoryOverride();
    SocketFactoryOverride(const SocketFactoryOverride&) = delete;
    SocketFactoryOverride& operator=(const SocketFactoryOverride&) = delete;

private:
    friend class SocketFactory;
    SocketFactory& factory_;
    SocketFactoryOverride* previous_;
};

} // namespace quorix::net
