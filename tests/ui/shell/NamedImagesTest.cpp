#include "ui/kit/NamedImages.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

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
