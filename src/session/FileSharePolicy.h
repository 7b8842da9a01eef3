#pragma once
// What a press of a share button does, by the receiver and its moderator's policy: refuse with a tip,
// open the file panel, ask the moderator first, or nothing.
#include <QString>

namespace quorix {

class Device;

struct ShareDecision {
    enum Action {
        Refuse,       // show the tip (text key, button key, identifier)
        OpenPanel,    // open the file panel now
        AskModerator, // send request 7 and show the tip while the moderator decides
        Nothing,
    };
    Action action = Nothing;
    QString tipText, tipButton, identifier;
};

// `device` is the current receiver (none: nothing happens). `fromCastPanel`: the casting panel's
// button, which is refused in the waiting room. `panelVisible`: the file panel is up already.
// `moderated`: the session runs under a moderator.
ShareDecision fileShareButtonDecision(const Device* device, bool fromCastPanel, bool panelVisible, bool moderated);

} // namespace quorix
