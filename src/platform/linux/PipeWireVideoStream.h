#pragma once
// Pictures of one PipeWire video node, received over a remote the desktop portal opened for us
// (OpenPipeWireRemote gives its socket). The stream runs on a PipeWire thread loop of its own,
// takes 32-bit BGRx, BGRA, RGBx or RGBA in shared memory (MemFd or MemPtr; DMA-BUF only where
// PipeWire can map it) and keeps the latest picture as a CapturedFrame in B, G, R, X order, rows
// packed, whatever the sender's stride. A node that shows a still screen sends nothing at all, not
// even a first picture: the latest frame stays null until something changes.
#include "platform/api/CapturedFrame.h"
#include "platform/api/ScreenSource.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace quorix::platform {

class PipeWireVideoStream {
public:
    // Connects to the node `nodeId` over the remote `fd` (the stream owns and closes the fd, also
    // when it fails); null with `error` set when the remote or the stream cannot be made. With a
    // `preferredSize` the stream asks for pictures of that size first (a virtual monitor takes the
    // size its reader asks for), and takes any size the node insists on.
    static std::unique_ptr<PipeWireVideoStream> connect(int fd, std::uint32_t nodeId, QString* error,
                                                        QSize preferredSize = {});
    ~PipeWireVideoStream();
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    // The latest picture; null before the first.
    std::shared_ptr<CapturedFrame> latest() const;
    // The same for the one who encodes it, told which rows changed since it last took one (all on
    // the first take).
    std::shared_ptr<CapturedFrame> takeLatest();
    // How many pictures arrived so far (a picture the sender marked undamaged is not counted).
    std::uint64_t frameCount() const;
    // The negotiated picture size; empty before the format is settled.
    QSize size() const;
    // False once the remote broke or the node went away.
    bool isAlive() const;
    // Why the stream ended, once it did.
    QString failure() const;

    struct State;

private:
    PipeWireVideoStream();
    std::unique_ptr<State> state_;
};

// The screen source of a portal cast: changed when a picture arrived since the last grab (so a
// still screen is grabbed once and then repeated by the stream's own ticks), alive while the stream
// is; its size is the negotiated one, else `portalSize` (what the portal listed).
std::unique_ptr<ScreenSource> pipeWireScreenSource(std::shared_ptr<PipeWireVideoStream> stream, QSize portalSize);

} // namespace quorix::platform
