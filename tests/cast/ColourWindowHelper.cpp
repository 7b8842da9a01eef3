// A desktop's changing picture for the screen-cast labs: one full-screen window of one colour. Each
// line on standard input ("rrggbb") paints it in that colour; once painted, the line comes back on
// standard output ("shown rrggbb"). What the pointer and keyboard do in it goes there too
// ("pointer x,y", "press b", "release b" with Qt's button number, "key text"), so a test reads
// where the desktop's pointer is. Runs on whatever platform Qt is given (wayland, xcb).
#include <QColor>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class ColourWindow : public QRasterWindow {
public:
    void setColour(const QColor& colour)
    {
        colour_ = colour;
        pending_ = true;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), colour_);
        if (pending_ && isExposed()) {
            pending_ = false;
            std::printf("shown %s\n", qPrintable(colour_.name().mid(1)));
            std::fflush(stdout);
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override { say("pointer %d,%d", event->position().toPoint()); }
    // The pointer's first move onto the window comes as its entry, at the point it entered.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Enter)
            say("pointer %d,%d", static_cast<QEnterEvent*>(event)->position().toPoint());
        return QRasterWindow::event(event);
    }
    void mousePressEvent(QMouseEvent* event) override { say("press %d", int(event->button())); }
    void mouseReleaseEvent(QMouseEvent* event) override { say("release %d", int(event->button())); }
    void keyPressEvent(QKeyEvent* event) override
    {
        std::printf("key %s\n", qPrintable(event->text()));
        std::fflush(stdout);
    }

private:
    static void say(const char* format, QPoint p)
    {
        std::printf(format, p.x(), p.y());
        std::printf("\n");
        std::fflush(stdout);
    }
    static void say(const char* format, int n)
    {
        std::printf(format, n);
        std::printf("\n");
        std::fflush(stdout);
    }

    QColor colour_ {Qt::black};
    bool pending_ = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    ColourWindow window;
    window.setTitle(QStringLiteral("quorix colour window"));
    window.setColour(QColor(argc > 1 ? QStringLiteral("#") + QString::fromLatin1(argv[1]) : QStringLiteral("#000000")));
    window.showFullScreen();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QGuiApplication::quit();
            return;
        }
        buffer.append(chunk, int(n));
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
            const QColor colour(QStringLiteral("#") + QString::fromLatin1(buffer.left(end).trimmed()));
            buffer.remove(0, end + 1);
            if (colour.isValid())
                window.setColour(colour);
        }
    });
    return app.exec();
}
