#pragma once
// The client's button and status pictures, by the names the views use ("ic_share_pause_normal",
// "ic_camera_close", "ic_signal_green", ...). They are drawn as simple line pictures at the size
// asked for, so they stay sharp at any scale and the program carries no image files for them.
#include <QIcon>
#include <QString>

class QWidget;

namespace quorix {

// The picture of that name; a null icon for a name the client doesn't know.
QIcon namedIcon(const QString& name);

// Shows the named picture on a button (its icon) or a label (its pixmap) and keeps the names in the
// view's "image" and "alternateImage" properties, where the views and their tests read them back.
// `pressed` is the picture of the pressed state, where the view has one: a button shows it while it
// is held down.
void setNamedImage(QWidget* view, const QString& image, const QString& pressed = {});

} // namespace quorix
