#pragma once
// What a capture stream tells the receivers' video connections: each stream kind has its own
// message for a finished media unit (header and payload in one buffer, with the stream's tag).
// A VideoConnection takes all three.
#include <QByteArray>

#include <cstdint>

namespace quorix {

// Told by the ScreenCaptureKit-style stream.
class SckVideoStreamOperator {
public:
    virtual ~SckVideoStreamOperator() = default;
    virtual void sckSendData(const QByteArray& unit, std::int64_t tag) = 0;
    // The capture was ended from outside (the display went away).
    virtual void sckStreamDidStop() {}
};

// Told by the screen-input stream.
class ArmVideoStreamOperator {
public:
    virtual ~ArmVideoStreamOperator() = default;
    virtual void armSendData(const QByteArray& unit, std::int64_t tag) = 0;
};

// Told by the display-stream stream.
class IntelVideoStreamOperator {
public:
    virtual ~IntelVideoStreamOperator() = default;
    virtual void intelSendData(const QByteArray& unit, std::int64_t tag) = 0;
};

} // namespace quorix
