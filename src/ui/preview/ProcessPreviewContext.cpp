#include "ui/preview/ProcessPreviewContext.h"

#include "base/Notifications.h"
#include "control/QXGlobalSocket.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"

namespace quorix {

std::shared_ptr<Device> ProcessPreviewContext::currentReceiver() const
{
    return DataManage::sharedDataManage().curConnectDevice();
}

std::shared_ptr<H264Decoder> ProcessPreviewContext::decoder() const
{
    return QuorixGlobal::getH264Decoder();
}

bool ProcessPreviewContext::supportsMasterControl() const
{
    return QuorixGlobal::getIsSupportMasterCon();
}

void ProcessPreviewContext::setHostPreview(int64_t type)
{
    QuorixGlobal::setIsHostPreview(type);
}

void ProcessPreviewContext::setPlayHostPreviewAudio(bool play)
{
    QuorixGlobal::setIsPlayHostPreviewAudio(play);
}

void ProcessPreviewContext::setLastStopMirrorTime(int64_t ms)
{
    DataManage::sharedDataManage().setLastSendStopMirTime(ms);
}

void ProcessPreviewContext::sendCommandLine(const QByteArray& line)
{
    QXGlobalSocket::sharedInstance().writeData(line, -1, 0, true, nullptr);
}

NotificationCenter& ProcessPreviewContext::notifications()
{
    return NotificationCenter::defaultCenter();
}

} // namespace quorix
