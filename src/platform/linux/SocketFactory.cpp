/*
 * Chooses the factory that makes the process's sockets: the system one, with Linux TCP and UDP
 * sockets, or the one carried by the current SocketFactoryOverride. Overrides nest, each
 * remembering the one before it in previous_.
 */
#include "platform/api/SocketFactory.h"

#include "platform/linux/LinuxSockets.h"

#include <atomic>

namespace quorix::net {

namespace {

class LinuxSocketFactory final : public SocketFactory {
public:
    std::shared_ptr<AsyncSocket> createSocket(AsyncSocketDelegate* delegate, DelegateQueue queue) override
    {
        return makeLinuxTcpSocket(delegate, std::move(queue));
    }
    std::shared_ptr<AsyncUdpSocket> createUdpSocket(AsyncUdpSocketDelegate* delegate, DelegateQueue queue) override
    {
        return makeLinuxUdpSocket(delegate, std::move(queue));
    }
};

// Read from any thread that makes a socket; set on the main thread.
std::atomic<SocketFactoryOverride*> currentOverride{nullptr};

} // namespace

SocketFactory& SocketFactory::system()
{
    static LinuxSocketFactory factory;
    return factory;
}

SocketFactory& SocketFactory::main()
{
    if (SocketFactoryOverride* o = currentOverride.load())
        return o->factory_;
    return system();
}

SocketFactoryOverride::SocketFactoryOverride(SocketFactory& factory)
    : factory_(factory), previous_(currentOverride.load())
{
    currentOverride.store(this);
}

// Puts back what was current at construction, so nested overrides must end in reverse order of
// their creation; otherwise one already destroyed could become current again.
SocketFactoryOverride::~SocketFactoryOverride()
{
    currentOverride.store(previous_);
}

} // namespace quorix::net
