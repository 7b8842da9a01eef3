// What a screen-cast stream reads from the compositor, checked without a PipeWire daemon: the
// formats it settles on, and a cursor whose numbers a compositor may set to anything.
#include "platform/linux/PipeWireFrames.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace quorix::platform {
namespace {

// The format is a number the remote chooses, so the pod is built from the number: a value outside
// the enum must never sit in an enum-typed variable (the library's own builder reads it as one).
std::optional<PipeWireVideoFormat> formatOf(uint32_t format, uint32_t width, uint32_t height, QString* why)
{
    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_rectangle size = SPA_RECTANGLE(width, height);
    const spa_fraction framerate = SPA_FRACTION(30, 1);
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&framerate)));
    return readVideoFormat(param, why);
}

TEST(PipeWireFrames, TakesOnlyTheFormatsAskedForAtASizeInRange)
{
    for (const spa_video_format taken : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA}) {
        const auto format = formatOf(taken, 1920, 1080, nullptr);
        ASSERT_TRUE(format) << taken;
        EXPECT_EQ(format->format, taken);
        EXPECT_EQ(format->width, 1920);
        EXPECT_EQ(format->height, 1080);
    }
    // A format of another layout would be copied as if it had four bytes a pixel.
    for (const uint32_t other : {uint32_t(SPA_VIDEO_FORMAT_YUY2), uint32_t(SPA_VIDEO_FORMAT_NV12), uint32_t(SPA_VIDEO_FORMAT_RGB), uint32_t(917515)}) {
        QString why;
        EXPECT_FALSE(formatOf(other, 64, 64, &why)) << other;
        EXPECT_TRUE(why.contains(QStringLiteral("format"))) << why.toStdString();
    }
    QString why;
    EXPECT_FALSE(formatOf(SPA_VIDEO_FORMAT_BGRx, 16385, 10, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("16385x10"))) << why.toStdString();
}

// A buffer carrying only cursor metadata: the cursor at `position` with hot spot `hotspot` and a
// 2 x 2 opaque white bitmap at `bitmapOffset` bytes from the cursor record.
struct CursorBuffer {
    CursorBuffer(spa_point position, spa_point hotspot, uint32_t bitmapOffset)
        : bytes(bitmapOffset + sizeof(spa_meta_bitmap) + 16, 0)
    {
        spa_meta_cursor c {};
        c.id = 1;
        c.position = position;
        c.hotspot = hotspot;
        c.bitmap_offset = bitmapOffset;
        std::memcpy(bytes.data(), &c, sizeof c);
        spa_meta_bitmap bitmap {};
        bitmap.format = SPA_VIDEO_FORMAT_BGRA;
        bitmap.size = {2, 2};
        bitmap.stride = 8;
        bitmap.offset = sizeof bitmap;
        std::memcpy(bytes.data() + bitmapOffset, &bitmap, sizeof bitmap);
        std::memset(bytes.data() + bitmapOffset + sizeof bitmap, 0xff, 16);
        meta = spa_meta {SPA_META_Cursor, uint32_t(bytes.size()), bytes.data()};
        buffer.n_metas = 1;
        buffer.metas = &meta;
    }
    std::vector<uint8_t> bytes;
    spa_meta meta {};
    spa_buffer buffer {};
};

// Whatever numbers the compositor sets, the cursor is drawn where it falls on the picture and
// nowhere else (far outside, it leaves the picture as it was), and the rows said to hold it lie
// within the picture.
TEST(PipeWireFrames, ACursorIsDrawnOnlyWhereItFallsOnThePicture)
{
    const struct {
        const char* name;
        spa_point position, hotspot;
        uint32_t bitmapOffset;
        int drawn; // pixels turned white on the 4 x 4 picture
        int rows;  // rows of it the cursor covers
    } cases[] = {
        {"inside", {1, 1}, {0, 0}, sizeof(spa_meta_cursor), 4, 2},
        {"bitmap at an odd offset", {1, 1}, {0, 0}, sizeof(spa_meta_cursor) + 3, 4, 2},
        {"across the corner", {0, 0}, {1, 1}, sizeof(spa_meta_cursor), 1, 1},
        {"far right, hot spot left of it", {INT_MAX, 0}, {-1, 0}, sizeof(spa_meta_cursor), 0, 2},
        {"far down, hot spot above it", {0, INT_MAX}, {0, -2}, sizeof(spa_meta_cursor), 0, 0},
        {"far left, hot spot right of it", {INT_MIN + 1, 0}, {2, 0}, sizeof(spa_meta_cursor), 0, 2},
        {"far up, hot spot below it", {0, INT_MIN}, {0, INT_MAX}, sizeof(spa_meta_cursor), 0, 0},
    };
    for (const auto& c : cases) {
        CursorBuffer input(c.position, c.hotspot, c.bitmapOffset);
        PipeWireCursor cursor;
        bool bad = false;
        EXPECT_TRUE(readCursor(cursor, &input.buffer, &bad)) << c.name;
        EXPECT_FALSE(bad) << c.name;
        ASSERT_EQ(cursor.width, 2) << c.name;
        const auto picture = CapturedFrame::allocate(4, 4);
        drawCursor(cursor, *picture);
        int white = 0;
        for (int i = 0; i < 16; ++i)
            white += picture->pixels[i * 4] == 0xff ? 1 : 0;
        EXPECT_EQ(white, c.drawn) << c.name;
        const RowSpan rows = cursorRows(cursor, 4);
        EXPECT_EQ(rows.bottom - rows.top, c.rows) << c.name;
        EXPECT_GE(rows.top, 0) << c.name;
        EXPECT_LE(rows.bottom, 4) << c.name;
    }
}

} // namespace
} // namespace quorix::platform
