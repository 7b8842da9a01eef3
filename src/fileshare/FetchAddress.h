#pragma once
// Where a file that the receiver offers may be fetched from: never from this computer itself (its
// own interface addresses, loopback, the unspecified address) nor from a link-local, multicast or
// broadcast address, so that an offer cannot make the client fetch from services that only this
// computer, or only its own link, can reach.
#include "platform/api/NetInterfaces.h"

#include <QHostAddress>
#include <QString>

#include <vector>

namespace quorix::fileshare {

// Why `address` is no place to fetch an offered file from; "" when it may be fetched from. `own`
// holds this computer's interfaces.
QString fetchRefusal(const QHostAddress& address, const std::vector<NetInterface>& own);

} // namespace quorix::fileshare
