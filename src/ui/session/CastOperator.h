#pragma once
// What the casting panel passes on to the session view: every button of the panel except pause
// handling, the keyboard viewer and the gear menu, which the panel does itself.

namespace quorix {

class CastOperator {
public:
    virtual ~CastOperator() = default;
    virtual void cast_disConnectOperator() = 0;
    // Pause and resume; the session view decides which by the cast's own pause mark.
    virtual void cast_pauseCastOperator() = 0;
    virtual void cast_stopCastOperator() = 0;
    virtual void cast_fullScreenOperator() = 0;
    virtual void cast_fileShareOperator() = 0;
    virtual void cast_byomBtnClickOperator() = 0;
};

} // namespace quorix
