#include "AirPlayTestSender.h"

#include "receiver/ReceiverKeyStore.h"

namespace quorix::airplay::test {

const std::string& testKeyPem()
{
    static const std::string pem = ReceiverKeyStore::loadOrCreatePem(ReceiverKeyStore::keyPath());
    return pem;
}

} // namespace quorix::airplay::test
