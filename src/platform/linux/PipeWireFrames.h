#pragma once
// What a screen-cast stream reads from the compositor, without a PipeWire connection: the format
// it settles on, and each buffer's metadata (header flags, damage, cursor) and picture. Everything
// here comes from another process (the compositor writes the buffers and their metadata in shared
// memory), so every size, offset and position is checked before it is used. Pure; the stream calls
// these on its PipeWire thread, the fuzz target on its own.
#include "platform/api/CapturedFrame.h"

#include <QString>

#include <spa/buffer/buffer.h>
#include <spa/param/video/raw.h>
#include <spa/pod/pod.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorix::platform {

// The raw video format a stream settled on.
struct PipeWireVideoFormat {
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    int width = 0;
    int height = 0;
};
// The Format param as the stream got it; none, with why in `error`, when it is no raw video in
// BGRx, BGRA, RGBx or RGBA (the formats the stream asks for) of a size from 1 x 1 to 16384 x 16384.
std::optional<PipeWireVideoFormat> readVideoFormat(const spa_pod* param, QString* error);

// The cursor sent as metadata: its picture (premultiplied B, G, R, A) and where it stands.
struct PipeWireCursor {
    std::vector<std::uint8_t> bitmap;
    int width = 0; // 0: hidden
    int height = 0;
    int x = 0;
    int y = 0;
    int hotX = 0;
    int hotY = 0;
};
// Takes the buffer's cursor metadata; true when the cursor looks or stands otherwise now (a bitmap
// repeated unchanged is no change). A bitmap that is not one we take sets `bad` and leaves the
// cursor's picture as it was.
bool readCursor(PipeWireCursor& cursor, const spa_buffer* buffer, bool* bad);
// True when the damage list says nothing changed (a list whose first region is empty).
bool undamaged(const spa_buffer* buffer);
// The rows of a picture `height` rows high that the damage list covers; none (unknown) without it.
std::optional<RowSpan> damagedRows(const spa_buffer* buffer, int height);
// True when the buffer's header or chunk says its picture is corrupt or empty.
bool noPicture(const spa_buffer* buffer);
// Copies the picture of the buffer's first data block into `into` (of the format's size) in B, G,
// R, X order; false, with why in `bad`, when the block's stride or size does not hold the picture
// (or it is not mapped), and `into` is left as it was.
bool copyPicture(const spa_buffer* buffer, const PipeWireVideoFormat& format, CapturedFrame& into, const char** bad);
// The rows of a picture `height` rows high that the cursor covers; none while it is hidden.
RowSpan cursorRows(const PipeWireCursor& cursor, int height);
// Blends the cursor over the picture where it falls on it (as the X11 source draws it).
void drawCursor(const PipeWireCursor& cursor, CapturedFrame& frame);

} // namespace quorix::platform
