#pragma once
// The identifier of a control: the tag its owner reads to tell which control (or which message of a
// shared window) reported. It is separate from the objectName, which names the control itself.
#include <QString>
#include <QVariant>
#include <QWidget>

namespace quorix {

inline QString viewIdentifier(const QWidget* view)
{
    return view ? view->property("identifier").toString() : QString();
}

inline void setViewIdentifier(QWidget* view, const QString& identifier)
{
    if (view)
        view->setProperty("identifier", identifier);
}

} // namespace quorix
