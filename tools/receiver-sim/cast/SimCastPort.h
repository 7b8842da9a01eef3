#pragma once
// A TCP port of the simulated receiver's cast side: reports each link opening and closing, under the
// port's fixed number, on a clock that starts with the port.
#include "SimCastEvents.h"
#include "SimTcpServer.h"

#include <QElapsedTimer>

#include <functional>

namespace quorix::sim {

class SimCastPort : public SimTcpServer {
public:
    std::function<void(const LinkEvent&)> onLink;

protected:
    SimCastPort(quint16 number, QObject* parent) : SimTcpServer(parent), number_(number) { clock_.start(); }

    void connectionOpened(Client&) override { link(true); }
    void connectionClosed(bool) override { link(false); }
    void link(bool open)
    {
        if (onLink)
            onLink({number_, open, clock_.elapsed()});
    }
    // Milliseconds since the port was made.
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    QElapsedTimer clock_;
    quint16 number_;
};

} // namespace quorix::sim
