/*
 * Tells whether a current receiver exists and is marked as connected.
 */
#include "CurrentReceiver.h"

#include "DataManage.h"

namespace quorix {

bool currentReceiverIsConnected()
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    return device && device->isConnect();
}

} // namespace quorix
