/*
 * Turns raw stream data into a checked format, a copied picture and a cursor state that carries
 * over from buffer to buffer. The format from readVideoFormat sets the size and channel order that
 * copyPicture relies on. readCursor updates the state that cursorRows and drawCursor then use, so
 * it has to run before them. Metadata structs are copied out of the buffer before their fields are
 * tested, so a check and the later use see the same value.
 */
#include "platform/linux/PipeWireFrames.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <cstring>

namespace quorix::platform {

std::optional<PipeWireVideoFormat> readVideoFormat(const spa_pod* param, QString* error)
{
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info {};
    // The order matters: the null test guards the first parse, which fills the media type and
    // subtype tested before the raw parse.
    if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
        if (error)
            *error = QStringLiteral("the node offers no raw video format we take");
        return std::nullopt;
    }
    // The upper limit also keeps later int arithmetic in range: 16384 pixels give a 65536-byte
    // row, and 16384 such rows are 2^30 bytes.
    if (info.size.width < 1 || info.size.height < 1 || info.size.width > 16384 || info.size.height > 16384) {
        if (error)
            *error = QStringLiteral("the node's picture size %1x%2 is out of range").arg(info.size.width).arg(info.size.height);
        return std::nullopt;
    }
    // The format is the remote's number: read it as one, and take only the formats asked for.
    std::uint32_t id = 0;
    static_assert(sizeof id == sizeof info.format);
    std::memcpy(&id, &info.format, sizeof id);
    switch (id) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return PipeWireVideoFormat {spa_video_format(id), int(info.size.width), int(info.size.height)};
    default:
        if (error)
            *error = QStringLiteral("the node's video format %1 is not one we take").arg(id);
        return std::nullopt;
    }
}

bool undamaged(const spa_buffer* buffer)
{
    const auto* meta = static_cast<const spa_meta*>(spa_buffer_find_meta(buffer, SPA_META_VideoDamage));
    // Missing or too short damage data proves nothing, so the picture counts as changed.
    if (!meta || !meta->data || meta->size < sizeof(spa_meta_region))
        return false;
    spa_meta_region first;
    std::memcpy(&first, meta->data, sizeof first);
    return first.region.size.width == 0 || first.region.size.height == 0;
}

bool noPicture(const spa_buffer* buffer)
{
    // The header is optional; without it the chunk alone decides.
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
        return true;
    if (buffer->n_datas < 1)
        return true;
    const spa_chunk* chunk = buffer->datas[0].chunk;
    return !chunk || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) || chunk->size == 0;
}

bool readCursor(PipeWireCursor& cursor, const spa_buffer* buffer, bool* bad)
{
    const auto* meta = static_cast<const spa_meta*>(spa_buffer_find_meta(buffer, SPA_META_Cursor));
    if (!meta || !meta->data || meta->size < sizeof(spa_meta_cursor))
        return false;
    const auto* base = static_cast<const std::uint8_t*>(meta->data);
    spa_meta_cursor c;
    std::memcpy(&c, base, sizeof c);
    if (c.id == 0)
        return false; // nothing about the cursor in this buffer
    bool changed = false;
    // An offset below the struct size means no bitmap came along, and only the position below is
    // taken. The sum is made in 64 bits so that a huge offset cannot wrap past the size test.
    if (c.bitmap_offset >= sizeof(spa_meta_cursor) && std::uint64_t(c.bitmap_offset) + sizeof(spa_meta_bitmap) <= meta->size) {
        // The compositor places the bitmap where it likes: read it without assuming alignment.
        spa_meta_bitmap bitmap;
        std::memcpy(&bitmap, base + c.bitmap_offset, sizeof bitmap);
        const std::uint64_t w = bitmap.size.width;
        const std::uint64_t h = bitmap.size.height;
        const std::uint64_t stride = bitmap.stride > 0 ? std::uint64_t(bitmap.stride) : w * 4;
        const std::uint64_t start = std::uint64_t(c.bitmap_offset) + bitmap.offset;
        // The last row needs only its pixels, not a full stride: 24 x 24 with stride 128 takes 128
        // * 23 + 96 = 3040 bytes. The value counts only after w and h pass the 256 limit below, so
        // a product that wraps for huge sizes decides nothing.
        const std::uint64_t end = start + (h ? stride * (h - 1) + w * 4 : 0);
        const bool known = bitmap.format == SPA_VIDEO_FORMAT_BGRA || bitmap.format == SPA_VIDEO_FORMAT_RGBA;
        if (w == 0 || h == 0) {
            changed = cursor.width != 0; // the cursor is hidden
            // The old bitmap stays, but the zero width makes the same image count as a change when
            // it is shown again.
            cursor.width = cursor.height = 0;
        } else if (known && w <= 256 && h <= 256 && stride >= w * 4 && end <= meta->size) {
            const std::uint8_t* src = base + start;
            // Allocated only after the size checks, so at most 256 * 256 * 4 = 262144 bytes.
            std::vector<std::uint8_t> image(std::size_t(w * h * 4));
            const bool rgba = bitmap.format == SPA_VIDEO_FORMAT_RGBA;
            for (std::uint64_t y = 0; y < h; ++y) {
                const std::uint8_t* s = src + y * stride;
                std::uint8_t* d = image.data() + y * w * 4;
                for (std::uint64_t x = 0; x < w; ++x, s += 4, d += 4) {
                    // RGBA input has its first and third bytes swapped, so the stored image is B,
                    // G, R, A either way.
                    d[0] = rgba ? s[2] : s[0];
                    d[1] = s[1];
                    d[2] = rgba ? s[0] : s[2];
                    d[3] = s[3];
                }
            }
            // Some senders repeat the bitmap with every buffer: only another one is a change.
            if (image != cursor.bitmap || cursor.width != int(w)) {
                // The height needs no test of its own: equal bytes at an equal width imply an
                // equal height.
                cursor.bitmap = std::move(image);
                cursor.width = int(w);
                cursor.height = int(h);
                changed = true;
            }
        } else if (bad) {
            *bad = true;
        }
        cursor.hotX = c.hotspot.x;
        cursor.hotY = c.hotspot.y;
    }
    if (c.position.x != cursor.x || c.position.y != cursor.y) {
        cursor.x = c.position.x;
        cursor.y = c.position.y;
        changed = true;
    }
    return changed;
}

std::optional<RowSpan> damagedRows(const spa_buffer* buffer, int height)
{
    const auto* meta = static_cast<const spa_meta*>(spa_buffer_find_meta(buffer, SPA_META_VideoDamage));
    if (!meta || !meta->data || meta->size < sizeof(spa_meta_region))
        return std::nullopt;
    RowSpan rows;
    const auto* base = static_cast<const std::uint8_t*>(meta->data);
    // The division drops a partial region at the end, so each copy stays inside the metadata.
    for (std::size_t i = 0; i < meta->size / sizeof(spa_meta_region); ++i) {
        spa_meta_region region;
        std::memcpy(&region, base + i * sizeof region, sizeof region);
        const spa_region& r = region.region;
        if (r.size.width == 0 || r.size.height == 0)
            break; // the end of the list
        const std::int64_t top = std::clamp<std::int64_t>(r.position.y, 0, height);
        // Position plus height can exceed 32 bits, hence the wide sum. A region at y -10 with
        // height 30 gives rows 0 to 20.
        const std::int64_t bottom = std::clamp<std::int64_t>(std::int64_t(r.position.y) + r.size.height, 0, height);
        rows = rows.united({int(top), int(bottom)});
    }
    return rows;
}

bool copyPicture(const spa_buffer* buffer, const PipeWireVideoFormat& format, CapturedFrame& into, const char** bad)
{
    const auto fail = [&](const char* why) {
        if (bad)
            *bad = why;
        return false;
    };
    // The target must already have the format's size, because the copy below writes that many rows
    // and columns without looking at it again.
    if (buffer->n_datas < 1 || !buffer->datas[0].chunk || format.width < 1 || format.height < 1
        || into.width != format.width || into.height != format.height)
        return fail("it holds no picture");
    const spa_data& d = buffer->datas[0];
    if (!d.data)
        return fail("its memory cannot be mapped");
    const int width = format.width;
    const int height = format.height;
    // A zero or negative stride is read as tightly packed rows.
    const std::int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : std::int64_t(width) * 4;
    // The offset is taken modulo the block size. The minimum of 1 avoids dividing by zero, and an
    // empty block then fails the size test below.
    const std::uint64_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
    // For 1920 x 1080 with stride 8192 this is 8192 * 1079 + 7680 = 8846848 bytes past the offset.
    const std::uint64_t needed = offset + std::uint64_t(stride) * std::uint64_t(height - 1) + std::uint64_t(width) * 4;
    if (stride < std::int64_t(width) * 4 || needed > d.maxsize)
        return fail("its stride or size does not hold the picture");
    const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
    switch (format.format) {
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        // libyuv's ABGR is R, G, B, A in memory; its ARGB is B, G, R, A.
        libyuv::ABGRToARGB(src, int(stride), into.mutablePixels(), into.stride, width, height);
        break;
    // Formats from readVideoFormat that land here are already B, G, R first, so the rows are
    // copied as plain bytes, four per pixel.
    default:
        libyuv::CopyPlane(src, int(stride), into.mutablePixels(), into.stride, width * 4, height);
        break;
    }
    return true;
}

RowSpan cursorRows(const PipeWireCursor& cursor, int height)
{
    if (cursor.width == 0)
        return {};
    // Positions and hot spots are any 32-bit numbers: the rows are worked out in 64 bits.
    const std::int64_t top = std::int64_t(cursor.y) - cursor.hotY;
    // With y 5, hot spot 8 and height 24 the top is -3, so the rows are 0 to 21.
    return {int(std::clamp<std::int64_t>(top, 0, height)), int(std::clamp<std::int64_t>(top + cursor.height, 0, height))};
}

void drawCursor(const PipeWireCursor& cursor, CapturedFrame& frame)
{
    if (cursor.width == 0)
        return;
    // Positions and hot spots are any 32-bit numbers: the corner is worked out in 64 bits.
    const std::int64_t x0 = std::int64_t(cursor.x) - cursor.hotX;
    const std::int64_t y0 = std::int64_t(cursor.y) - cursor.hotY;
    // Starts at the first cursor row inside the picture: a corner at -3 skips rows 0 to 2. Columns
    // are clipped the same way.
    for (std::int64_t y = std::max<std::int64_t>(0, -y0); y < cursor.height && y0 + y < frame.height; ++y) {
        std::uint8_t* row = frame.mutablePixels() + std::size_t(y0 + y) * std::size_t(frame.stride);
        // Relies on readCursor setting bitmap, width and height together, so that each row lies
        // inside the vector.
        const std::uint8_t* src = cursor.bitmap.data() + std::size_t(y) * std::size_t(cursor.width) * 4;
        for (std::int64_t x = std::max<std::int64_t>(0, -x0); x < cursor.width && x0 + x < frame.width; ++x) {
            const std::uint8_t* c = src + std::size_t(x) * 4;
            if (c[3] == 0)
                continue;
            std::uint8_t* p = row + std::size_t(x0 + x) * 4;
            // The colours are premultiplied, so only the picture is scaled: alpha 128 keeps 127,
            // and 100 over 200 gives 100 + 99 = 199. The cap at 255 stops a colour larger than its
            // alpha from wrapping. The picture's fourth byte is left alone.
            const std::uint32_t keep = 255u - c[3];
            for (int i = 0; i < 3; ++i)
                p[i] = std::uint8_t(std::min<std::uint32_t>(255u, c[i] + p[i] * keep / 255u));
        }
    }
}

} // namespace quorix::platform
