// What a screen-cast stream reads from the compositor on the Wayland road: the Format param it
// settles on (any pod the remote sends), then buffers whose metadata (header flags, damage list,
// cursor with its bitmap) and picture block say anything at all. Each buffer goes the stream's
// way: cursor, no picture or an undamaged one, the picture copied, the cursor drawn over it.
// Every picture has the settled size, and nothing is read outside what the buffer holds.
#include "FuzzInput.h"

#include "platform/linux/PipeWireFrames.h"

#include <spa/buffer/meta.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace quorix::platform;

namespace {

// Bytes of the input in an allocation of their own (aligned, exactly as long), so that a read past
// their end is caught.
struct Block {
    explicit Block(std::string_view bytes, size_t size)
        : words((size + 7) / 8 + (size == 0 ? 1 : 0))
    {
        std::memcpy(words.data(), bytes.data(), std::min(bytes.size(), size));
        length = size;
    }
    void* data() { return words.data(); }
    std::vector<std::uint64_t> words;
    size_t length = 0;
};

const spa_video_format kFormats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                     SPA_VIDEO_FORMAT_RGBA};

} // namespace

// The input: a 2-byte length and the Format pod, a fallback format (a byte each for the kind,
// width and height, used when the pod gives none), then buffers: a byte of what the buffer has,
// its header flags, damage, cursor and picture block, each behind its length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quorix::fuzz::Input in(data, size);
    const std::string_view podBytes = in.take(in.u16());
    std::optional<PipeWireVideoFormat> format;
    if (podBytes.size() >= sizeof(spa_pod)) {
        Block pod(podBytes, podBytes.size());
        const auto* p = static_cast<const spa_pod*>(pod.data());
        // The remote's messages are checked for their own length before a param reaches a stream.
        if (SPA_POD_SIZE(p) <= podBytes.size()) {
            QString why;
            format = readVideoFormat(p, &why);
            if (!format && why.isEmpty())
                std::abort();
        }
    }
    const uint8_t kind = in.byte();
    const int width = in.byte() % 40;
    const int height = in.byte() % 40;
    if (!format)
        format = PipeWireVideoFormat {kFormats[kind % 4], width, height};
    if (format->width < 1 || format->height < 1 || format->width > 16384 || format->height > 16384)
        return 0; // the stream ends on such a format
    // Pictures larger than the input could fill are not the point.
    if (std::int64_t(format->width) * format->height > 1 << 20)
        format->width = format->height = 64;

    PipeWireCursor cursor;
    std::shared_ptr<CapturedFrame> clean;
    // As the stream does: the cursor drawn over a copy of the picture, and the rows it covers.
    const auto withCursor = [&](const std::shared_ptr<CapturedFrame>& picture) {
        auto frame = CapturedFrame::allocate(picture->width, picture->height);
        std::memcpy(frame->mutablePixels(), picture->pixels, size_t(picture->stride) * size_t(picture->height));
        drawCursor(cursor, *frame);
        const RowSpan rows = cursorRows(cursor, frame->height);
        if (rows.top < 0 || rows.bottom > frame->height || (cursor.width == 0 && !rows.isEmpty()))
            std::abort();
    };
    while (in.left() > 0) {
        const uint8_t has = in.byte();
        spa_meta metas[3];
        uint32_t nMetas = 0;
        spa_meta_header header {};
        header.flags = in.u32();
        if (has & 1)
            metas[nMetas++] = spa_meta {SPA_META_Header, sizeof header, &header};
        Block damage(in.take(in.byte() % 48), has & 2 ? 48 : 0);
        damage.length = std::min<size_t>(damage.length, in.byte() % 48);
        if (has & 2)
            metas[nMetas++] = spa_meta {SPA_META_VideoDamage, uint32_t(damage.length), damage.data()};
        const size_t cursorSize = in.u16() % 4096;
        Block cursorMeta(in.take(cursorSize), cursorSize);
        if (has & 4)
            metas[nMetas++] = spa_meta {SPA_META_Cursor, uint32_t(cursorMeta.length), cursorMeta.data()};
        spa_chunk chunk {};
        chunk.offset = in.u32();
        chunk.size = in.u32();
        chunk.stride = int32_t(in.u32());
        chunk.flags = int32_t(in.byte());
        const size_t maxsize = in.u16();
        Block picture(in.take(maxsize), maxsize);
        spa_data block {};
        block.type = SPA_DATA_MemPtr;
        block.maxsize = uint32_t(maxsize);
        block.data = has & 8 ? picture.data() : nullptr;
        block.chunk = has & 16 ? &chunk : nullptr;
        spa_buffer buffer {};
        buffer.n_metas = nMetas;
        buffer.metas = metas;
        buffer.n_datas = has & 32 ? 0 : 1;
        buffer.datas = &block;

        bool badCursor = false;
        const bool moved = readCursor(cursor, &buffer, &badCursor);
        if (cursor.width < 0 || cursor.width > 256 || cursor.height < 0 || cursor.height > 256
            || (cursor.width > 0 && cursor.bitmap.size() < size_t(cursor.width) * size_t(cursor.height) * 4))
            std::abort();
        if (noPicture(&buffer) || undamaged(&buffer)) {
            if (moved && clean)
                withCursor(clean);
            continue;
        }
        if (const auto rows = damagedRows(&buffer, format->height); rows && !rows->isEmpty()
            && (rows->top < 0 || rows->bottom > format->height))
            std::abort();
        auto frame = CapturedFrame::allocate(format->width, format->height);
        const char* bad = nullptr;
        if (!copyPicture(&buffer, *format, *frame, &bad)) {
            if (!bad)
                std::abort();
            continue;
        }
        clean = frame;
        withCursor(frame);
    }
    return 0;
}
