/*
 * Reads four consecutive big-endian words into host order; the caller must supply 16 readable
 * bytes.
 */
#include "protocol/RemoteEvent.h"

#include <QtEndian>

namespace quorix {

RemoteEvent RemoteEvent::decode(const char* p)
{
    RemoteEvent e;
    e.type = qFromBigEndian<quint32>(p);
    e.value = qFromBigEndian<qint32>(p + 4);
    e.tv_sec = qFromBigEndian<quint32>(p + 8);
    e.tv_nsec = qFromBigEndian<quint32>(p + 12);
    return e;
}

} // namespace quorix
