#pragma once
// The connected session's hand on the camera bridge: the process's BYOMManager.
#include "session/SessionParts.h"

namespace quorix {

class SessionCamera final : public SessionCameraBridge {
public:
    void startBYOM(const QString& host) override;
    void closeBYOM() override;
    void stopBYOMPack() override;
};

} // namespace quorix
