#pragma once
// The preview's context taken from the process: the connected receiver and the last-stop time of
// DataManage, the decoder and the preview flags of QuorixGlobal, the command socket of
// QXGlobalSocket and the default notification center.
#include "preview/PreviewContext.h"

namespace quorix {

class ProcessPreviewContext final : public PreviewContext {
public:
    std::shared_ptr<Device> currentReceiver() const override;
    std::shared_ptr<H264Decoder> decoder() const override;
    bool supportsMasterControl() const override;
    void setHostPreview(int64_t type) override;
    void setPlayHostPreviewAudio(bool play) override;
    void setLastStopMirrorTime(int64_t ms) override;
    void sendCommandLine(const QByteArray& line) override;
    NotificationCenter& notifications() override;
};

} // namespace quorix
