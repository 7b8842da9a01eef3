// Messages of the master-control channel as a receiver may send them, through the client's
// handler while a receiver is connected: whatever they hold, handling them never crashes.
#include "control/ConnectManage.h"
#include "model/DataManage.h"

#include "base/Log.h"

#include <QCoreApplication>

#include <memory>

using namespace quorix;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    log::setLevelMask(int(log::Level::Error));
    static QCoreApplication app(*argc, *argv);
    DataManage::sharedDataManage().setCurConnectDevice(std::make_shared<Device>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ConnectManage::sharedConnectManage().analysisData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
