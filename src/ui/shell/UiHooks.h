#pragma once
// Registers the windows' side of the process-wide state: the status-bar icon switch and the main
// window's click shield, which QuorixGlobal (widget-free) calls through its UI hooks.
namespace quorix {

void installQuorixGlobalUiHooks();

} // namespace quorix
