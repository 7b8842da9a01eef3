/*
 * Decides what a share button does by testing conditions in a fixed order, where the first match
 * wins and nothing outside the returned decision is changed.
 */
#include "session/FileSharePolicy.h"

#include "model/Device.h"

namespace quorix {

namespace {

ShareDecision refuse(const char* text, const char* button, const char* identifier)
{
    return {ShareDecision::Refuse, QString::fromLatin1(text), QString::fromLatin1(button), QString::fromLatin1(identifier)};
}

} // namespace

ShareDecision fileShareButtonDecision(const Device* device, bool fromCastPanel, bool panelVisible, bool moderated)
{
    if (!device)
        return {};
    if (fromCastPanel && device->waitStaus() == 1)
        return refuse("Master_Forbid", "ConfirmButton", "fileShare_waitingRoom_forbid");
    if (device->isCrossNetworkMode())
        return refuse("FileShare_Cross_Forbid", "ConfirmButton", "forbid_fileshare_forCross");
    // Tested after the two refusals, so a forbidden press still shows its tip while the panel is
    // up.
    if (panelVisible)
        return {};
    if (!moderated)
        return {ShareDecision::OpenPanel, {}, {}, {}};
    // Only moderated sessions get here. Policy 2 asks the moderator unless varsenSafetyVer() is
    // true, which opens the panel directly; a value other than 0, 1 or 2 does nothing.
    switch (device->sendfileModel()) {
    case 0:
        return refuse("Master_Forbid", "ConfirmButton", "fileShare_forbid");
    case 1:
        return {ShareDecision::OpenPanel, {}, {}, {}};
    case 2:
        if (device->varsenSafetyVer())
            return {ShareDecision::OpenPanel, {}, {}, {}};
        return {ShareDecision::AskModerator, QStringLiteral("Master_Request"), QStringLiteral("CancelButton"),
                QStringLiteral("fileShare_initiativeRequest")};
    default:
        return {};
    }
}

} // namespace quorix
