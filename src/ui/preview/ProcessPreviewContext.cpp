/*
 * Connects the preview to the process-wide objects by plain forwarding, so the preview code can
 * work against the PreviewContext and PreviewCommands interfaces alone. Nothing is cached: each
 * call asks the shared object anew and sees its state at that moment. The context owns its
 * commands object, so a reference from commands() is good only while the context lives.
 */
#include "ui/preview/ProcessPreviewContext.h"

#include "base/Notifications.h"
#include "control/QXDeviceCommand.h"
#include "control/QXGlobalSocket.h"
#include "control/QuorixGlobalCommands.h"
#include "model/DataManage.h"
#include "model/QuorixGlobal.h"

namespace quorix {

std::shared_ptr<Device> ProcessPreviewContext::currentReceiver() const
{
    // The answer can change between two calls when the connection changes, so a caller that needs
    // one device throughout should keep the returned pointer.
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

NotificationCenter& ProcessPreviewContext::notifications()
{
    return NotificationCenter::defaultCenter();
}

// ---- the commands ------------------------------------------------------------------------------

void ProcessPreviewCommands::startMirror(bool acrossNetworks)
{
    // The two starts are separate commands; exactly one is sent per call.
    if (acrossNetworks)
        QXDeviceCommand::TVMirrorStartV2();
    else
        QXDeviceCommand::TVMirrorStart();
}

void ProcessPreviewCommands::stopMirror()
{
    QXDeviceCommand::TVMirrorStop();
}

void ProcessPreviewCommands::sendKey(int64_t keyCode)
{
    QXDeviceCommand::sendKeyMsg(keyCode);
}

void ProcessPreviewCommands::typeText(const QString& text)
{
    // The length is counted in UTF-16 units, not in visible characters: "ab" gives 2 and a single
    // emoji outside the basic plane also gives 2.
    QuorixGlobalCommands::inputKeyBoard(1, text.size(), text);
}

void ProcessPreviewCommands::setAnnotation(bool on)
{
    QuorixGlobalCommands::startOrStopAnnotation(on ? 1 : 0);
}

void ProcessPreviewCommands::setAnnotationColor(int32_t color, int32_t size)
{
    QuorixGlobalCommands::setAnnotationColor(color, size);
}

void ProcessPreviewCommands::annotationTouch(int32_t action, float x, float y)
{
    QuorixGlobalCommands::sendMsgAction(action, x, y);
}

void ProcessPreviewCommands::clearAnnotation()
{
    QXDeviceCommand::clearAnnotation();
}

void ProcessPreviewCommands::sendLine(const QByteArray& line)
{
    // The bytes are handed over as they are, with no line end added here.
    QXGlobalSocket::sharedInstance().writeData(line, -1, 0, true, nullptr);
}

} // namespace quorix
