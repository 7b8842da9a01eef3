#include "ui/kit/NamedImages.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

using namespace quorix;

namespace {

// Pixels the picture actually paints at that size.
int paintedPixels(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    const QImage image = icon.pixmap(QSize(32, 32), mode).toImage();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0;
    return painted;
}

} // namespace

TEST(NamedImages, EveryNameTheViewsUseIsDrawnAndAnUnknownOneIsNot)
{
    for (const char* name : {"ic_share_pause_normal", "ic_share_pause_pressed", "ic_share_play_normal", "ic_share_play_pressed",
                             "ic_share_stop", "ic_share_file", "ic_main_control_screen_full_normal",
                             "connected_control_cancel_full_btn_normal", "ic_camera_open", "ic_camera_close",
                             "ic_camera_disable", "ic_disconnect", "ic_setting", "ic_signal_green", "ic_signal_yellow",
                             "ic_signal_red", "ic_historyDevice_down_normal", "ic_historyDevice_down_pressed",
                             "ic_historyDevice_up_normal", "ic_historyDevice_up_pressed", "ic_list_refresh_normal",
                             "ic_list_refresh_pressed"})
        EXPECT_GT(paintedPixels(namedIcon(QString::fromLatin1(name))), 20) << name;
    EXPECT_TRUE(namedIcon(QStringLiteral("no_such_picture")).isNull());
}

TEST(NamedImages, ButtonsGetTheIconAndLabelsThePixmapWithTheNamesKept)
{
    QPushButton button;
    button.resize(48, 48);
    setNamedImage(&button, QStringLiteral("ic_share_pause_normal"), QStringLiteral("ic_share_pause_pressed"));
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.iconSize(), QSize(28, 28));
    EXPECT_EQ(button.property("image").toString(), "ic_share_pause_normal");
    EXPECT_EQ(button.property("alternateImage").toString(), "ic_share_pause_pressed");

    // While held down the button shows its pressed picture, and its own once let go.
    const qint64 normal = button.icon().cacheKey();
    emit button.pressed();
    const qint64 held = button.icon().cacheKey();
    EXPECT_NE(held, normal);
    emit button.released();
    EXPECT_NE(button.icon().cacheKey(), held);

    QLabel label;
    label.resize(30, 20);
    setNamedImage(&label, QStringLiteral("ic_signal_green"));
    EXPECT_FALSE(label.pixmap().isNull());
    setNamedImage(&label, QStringLiteral("unknown"));
    EXPECT_TRUE(label.pixmap().isNull());
    EXPECT_EQ(label.property("image").toString(), "unknown");
}

namespace {

// WCAG relative luminance of an sRGB colour.
double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The share of the icon's drawn pixels (alpha at least half) that stand out by 3:1 or more from the
// panel, each pixel taken as it shows over the panel.
double shareStandingOut(const QImage& icon, QRgb panel)
{
    const double panelLuminance = luminance(panel);
    int drawn = 0, standing = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) < 128)
                continue;
            const double a = qAlpha(p) / 255.0;
            const auto over = [&](int c, int b) { return int(std::lround(c * a + b * (1 - a))); };
            const QRgb shown = qRgb(over(qRed(p), qRed(panel)), over(qGreen(p), qGreen(panel)), over(qBlue(p), qBlue(panel)));
            ++drawn;
            standing += contrast(luminance(shown), panelLuminance) >= 3.0;
        }
    return drawn ? double(standing) / drawn : 0;
}

} // namespace

// The tray icon is seen on dark and light panels alike. It counts as seen on a panel when at least a
// fifth of its drawn pixels contrast 3:1 (WCAG, for graphical objects) with the panel: an icon with a
// light body and a dark outline passes on both, a single-colour grey one fails on one of them.
TEST(NamedImages, TheTrayIconsStandOutOnABlackAndOnAWhitePanel)
{
    for (const char* name : {"icon_Quorix_normal", "icon_Quorix_active"}) {
        const QImage icon = QImage(QStringLiteral(":/images/%1.png").arg(QLatin1String(name))).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_GE(shareStandingOut(icon, qRgb(0, 0, 0)), 0.2) << name << " on a black panel";
        EXPECT_GE(shareStandingOut(icon, qRgb(255, 255, 255)), 0.2) << name << " on a white panel";
    }
}
