#pragma once
// Whether the desktop the client would open its windows on answers, asked before the application
// object is made: without one, Qt's platform plugin ends the process with an abort, which says
// nothing to the user.
#include <QString>

namespace quorix::platform {

// Empty when a display answers (or the platform chosen, by `-platform` or else QT_QPA_PLATFORM,
// needs none of ours, such as "offscreen"); otherwise what is missing, for the user. `platform` and
// `x11Display` are the values of the command line's -platform and -display ("" when not given).
QString displayProblem(const QByteArray& platform = {}, const QByteArray& x11Display = {});

} // namespace quorix::platform
