#include "CurrentReceiver.h"

namespace quorix {

bool currentReceiverIsConnected()
{
    return false;
}

} // namespace quorix
