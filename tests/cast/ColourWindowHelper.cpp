// A desktop's changing picture for the screen-cast labs: one full-screen window of one colour. Each
// line on standard input ("rrggbb") paints it in that colour, or only a rectangle of it ("rrggbb x y
// width height", "noise x y width height" for random pixels); once painted, the colour comes back on
// standard output ("shown rrggbb", "shown noise"). What the pointer and keyboard do in it goes there too
// ("pointer x,y", "press b", "release b" with Qt's button number, "key text"), so a test reads
// where the desktop's pointer is. Runs on whatever platform Qt is given (wayland, xcb).
#include <QColor>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

class ColourWindow : public QRasterWindow {
public:
    void setColour(const QColor& colour)
    {
        colour_ = colour;
        patches_.clear();
        pending_ = colour.name().mid(1);
        update();
    }
    // A rectangle of the window in `colour`, or in random pixels (a picture hard to compress)
    // without one, the rest as it is: only that rectangle is repainted.
    void paintRect(const QColor& colour, const QRect& rect)
    {
        QImage patch(rect.size(), QImage::Format_RGB32);
        if (colour.isValid()) {
            patch.fill(colour);
        } else {
            auto* random = QRandomGenerator::global();
            for (int y = 0; y < patch.height(); ++y)
                random->fillRange(reinterpret_cast<quint32*>(patch.scanLine(y)), patch.width());
        }
        patches_.push_back({rect, patch});
        pending_ = colour.isValid() ? colour.name().mid(1) : QStringLiteral("noise");
        update(rect);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), colour_);
        for (const auto& [rect, patch] : patches_)
            painter.drawImage(rect.topLeft(), patch);
        if (!pending_.isEmpty() && isExposed()) {
            std::printf("shown %s\n", qPrintable(pending_));
            std::fflush(stdout);
            pending_.clear();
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
    std::vector<std::pair<QRect, QImage>> patches_;
    QString pending_;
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
            const QList<QByteArray> words = buffer.left(end).trimmed().split(' ');
            buffer.remove(0, end + 1);
            const QColor colour(QStringLiteral("#") + QString::fromLatin1(words.value(0)));
            if (!colour.isValid() && (words.value(0) != "noise" || words.size() != 5))
                continue;
            if (words.size() == 5)
                window.paintRect(colour, QRect(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt()));
            else
                window.setColour(colour);
        }
    });
    return app.exec();
}
