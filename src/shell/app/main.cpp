/*
 * Starts the Qt application, shows one titled main window and runs the event loop.
 */
#include "Log.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Orvane"));
    window.show();
    QX_LOGI("Quorix started");
    return app.exec();
}
