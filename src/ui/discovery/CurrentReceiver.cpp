/*
 * Reads the shared DataManage afresh on each call; having no current device yields false.
 */
#include "ui/discovery/CurrentReceiver.h"

#include "model/DataManage.h"

namespace quorix {

bool currentReceiverIsConnected()
{
    const auto device = DataManage::sharedDataManage().curConnectDevice();
    return device && device->isConnect();
}

} // namespace quorix
