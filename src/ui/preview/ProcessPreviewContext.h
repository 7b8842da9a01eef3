#pragma once
// The preview's context taken from the process: the connected receiver and the last-stop time of
// DataManage, the decoder and the preview flags of QuorixGlobal, the receiver's commands on
// QXGlobalSocket (QXDeviceCommand, QuorixGlobalCommands) and the default notification center.
#include "preview/PreviewContext.h"

namespace quorix {

class ProcessPreviewCommands final : public PreviewCommands {
public:
    void startMirror(bool acrossNetworks) override;
    void stopMirror() override;
    void sendKey(int64_t keyCode) override;
    void typeText(const QString& text) override;
    void setAnnotation(bool on) override;
    void setAnnotationColor(int32_t color, int32_t size) override;
    void annotationTouch(int32_t action, float x, float y) override;
    void clearAnnotation() override;
    void sendLine(const QByteArray& line) override;
};

class ProcessPreviewContext final : public PreviewContext {
public:
    std::shared_ptr<Device> currentReceiver() const override;
    std::shared_ptr<H264Decoder> decoder() const override;
    bool supportsMasterControl() const override;
    void setHostPreview(int64_t type) override;
    void setPlayHostPreviewAudio(bool play) override;
    void setLastStopMirrorTime(int64_t ms) override;
    PreviewCommands& commands() override { return commands_; }
    NotificationCenter& notifications() override;

private:
    ProcessPreviewCommands commands_;
};

} // namespace quorix
