/*
 * Supplies both ends of the video tests: a fake screen that draws predictable pictures, and
 * receivers that collect what arrives. The screen sources share one state object with the test,
 * which can change the picture, block a display lookup or make the display vanish while capture
 * runs. One receiver reads through Qt signals and needs a running event loop; the other is a plain
 * socket on its own thread that reads nothing until told to. Collected bytes are cut into units by
 * the header's length field, and their payloads can then be checked or decoded.
 */
#include "VideoTestSupport.h"

#include "protocol/VideoPacketHeader.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <random>

namespace quorix::test {

// The flag changes under the same mutex that displays() waits with, so the wake-up cannot slip in
// between its check and its sleep.
void FakeScreenState::releaseLookup()
{
    {
        std::lock_guard lock(mutex);
        holdLookup = false;
    }
    lookupReleased.notify_all();
}

namespace {

class FakeScreenSource : public platform::ScreenSource {
public:
    explicit FakeScreenSource(std::shared_ptr<FakeScreenState> state) : state_(std::move(state)) {}
    QSize size() const override
    {
        std::lock_guard lock(state_->mutex);
        return state_->size;
    }
    // Each source remembers the last picture it handed out. Since that starts at -1, a picture
    // number of zero or more counts as new for a source just opened.
    bool hasChanged() override { return state_->moving || state_->picture != shown_; }
    bool isAlive() const override { return state_->alive; }
    std::shared_ptr<platform::CapturedFrame> grab() override
    {
        if (state_->moving)
            ++state_->picture;
        shown_ = state_->picture;
        // The size is read once, under the lock, so the whole frame is drawn with one size even if
        // the test changes it meanwhile.
        const QSize s = size();
        auto frame = platform::CapturedFrame::allocate(s.width(), s.height());
        frame->captureUs = platform::monotonicUs();
        std::uint8_t* p = frame->mutablePixels();
        if (state_->noise) {
            // Seeding with the picture number makes the noise repeatable: the same number gives
            // the same pixels, and another number gives a picture that hardly compresses against
            // it.
            std::mt19937 rng {std::uint32_t(shown_)};
            for (std::size_t i = 0; i < std::size_t(s.width()) * std::size_t(s.height()) * 4u; i += 4) {
                const std::uint32_t r = rng();
                std::memcpy(p + i, &r, 4);
            }
        } else {
            // The bar moves 16 pixels per picture and wraps at the width: at 320 wide, picture 3
            // starts it at 48 and picture 20 at 0 again. The lower bound of 1 avoids a division by
            // zero.
            const int bar = (shown_ * 16) % std::max(1, s.width());
            for (int y = 0; y < s.height(); ++y) {
                std::uint8_t* row = p + std::size_t(y) * std::size_t(frame->stride);
                for (int x = 0; x < s.width(); ++x) {
                    const bool onBar = x >= bar && x < bar + 32;
                    row[4 * x + 0] = onBar ? 255 : std::uint8_t(x * 255 / s.width());
                    row[4 * x + 1] = onBar ? 255 : std::uint8_t(y * 255 / s.height());
                    row[4 * x + 2] = onBar ? 255 : 64;
                    row[4 * x + 3] = 255;
                }
            }
        }
        ++state_->grabs;
        return frame;
    }

private:
    std::shared_ptr<FakeScreenState> state_;
    int shown_ = -1;
};

} // namespace

FakeScreenProvider::FakeScreenProvider(QSize size)
{
    state->size = size;
}

QSize FakeScreenProvider::displaySize(std::uint32_t id)
{
    std::lock_guard lock(state->mutex);
    return id == 1 ? state->size : QSize();
}

std::vector<std::uint32_t> FakeScreenProvider::displays()
{
    std::unique_lock lock(state->mutex);
    // Blocks the caller while the test holds the lookup, which imitates a slow display query. The
    // wait gives up the mutex, so the test can still change the state.
    state->lookupReleased.wait(lock, [this] { return !state->holdLookup; });
    return {1};
}

std::unique_ptr<platform::ScreenSource> FakeScreenProvider::open(std::uint32_t id, bool, QString* error)
{
    if (id != 1) {
        if (error)
            *error = QStringLiteral("no display %1").arg(id);
        return nullptr;
    }
    // Only successful opens are counted. Sources opened one after another share the state but each
    // keeps its own idea of the last picture shown.
    ++state->opens;
    return std::make_unique<FakeScreenSource>(state);
}

std::uint16_t CollectedUnit::type() const
{
    const auto h = VideoPacketHeader::decode(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    // Zero stands for bytes too short to hold a header.
    return h ? h->type : 0;
}

UnitSink::UnitSink()
{
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* s = server.nextPendingConnection()) {
            peers.push_back(s);
            // All peers add to one buffer. The units can be cut apart only if no two peers send at
            // the same time.
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
        }
    });
}

std::vector<CollectedUnit> UnitSink::units() const
{
    return cutUnits(received);
}

// Cuts a byte stream into whole units and leaves out an unfinished one at the end. With 300 bytes
// and a payload length of 100, the first unit takes 228, and the remaining 72 are too few for a
// header.
std::vector<CollectedUnit> cutUnits(const QByteArray& bytes)
{
    std::vector<CollectedUnit> out;
    qsizetype at = 0;
    while (bytes.size() - at >= 128) {
        const auto h = VideoPacketHeader::decode(reinterpret_cast<const std::uint8_t*>(bytes.constData() + at), 128);
        if (bytes.size() - at < 128 + qsizetype(h->payloadLength))
            break;
        out.push_back({bytes.mid(at, 128 + h->payloadLength), 0});
        at += 128 + h->payloadLength;
    }
    return out;
}

StalledReceiver::StalledReceiver(const QHostAddress& address, quint16 port)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The small buffer is set before listening so that the accepted socket inherits it. The sender
    // then soon finds no room when nothing is read.
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0)
        ADD_FAILURE() << "cannot listen on " << address.toString().toStdString() << ":" << port;
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    // With port 0 the system picks a free one, so the real number has to be read back after
    // binding.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return reading_ || quit_; });
        // The lock must be released before reading: recv can block for long, and units() and
        // startReading() need the mutex meanwhile.
        lock.unlock();
        char chunk[65536];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
            std::lock_guard hold(mutex_);
            if (quit_)
                break;
            received_.append(chunk, n);
        }
        ::close(fd);
    });
}

StalledReceiver::~StalledReceiver()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    // Wakes a thread waiting to read, while the shutdown below gets one out of accept. The join
    // comes last because the thread uses the members until it ends.
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
}

void StalledReceiver::startReading()
{
    {
        std::lock_guard lock(mutex_);
        reading_ = true;
    }
    wake_.notify_all();
}

std::vector<CollectedUnit> StalledReceiver::units()
{
    std::lock_guard lock(mutex_);
    return cutUnits(received_);
}

// Looks for a four-byte start code followed by a NAL header whose low five bits are 5, as in 0x65.
// The loop stops where no header byte could follow, so four bytes or fewer give false.
bool holdsIdr(const QByteArray& annexB)
{
    for (qsizetype i = 0; i + 4 < annexB.size(); ++i) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1 && (annexB[i + 4] & 0x1f) == 5)
            return true;
    }
    return false;
}

namespace {
// A 4:2:0 frame in RGB (BT.601, limited range, or full range for the JPEG formats); null otherwise.
DecodedPicture toImage(const AVFrame* f)
{
    if (f->width <= 0 || (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P))
        return {};
    // Limited range stretches luma from 16..235 to 0..255: 235 gives 219 * 255 / 219 = 255. Full
    // range is used as it is.
    const bool full = f->format == AV_PIX_FMT_YUVJ420P;
    DecodedPicture image {f->width, f->height, std::vector<std::uint32_t>(std::size_t(f->width) * std::size_t(f->height))};
    auto clamp = [](double v) { return std::uint32_t(std::clamp(v, 0.0, 255.0)); };
    for (int y = 0; y < f->height; ++y) {
        std::uint32_t* out = image.pixels.data() + std::size_t(y) * std::size_t(f->width);
        const std::uint8_t* py = f->data[0] + y * f->linesize[0];
        // Chroma has half the height and width, so rows 6 and 7 both read chroma row 3.
        const std::uint8_t* pu = f->data[1] + (y / 2) * f->linesize[1];
        const std::uint8_t* pv = f->data[2] + (y / 2) * f->linesize[2];
        for (int x = 0; x < f->width; ++x) {
            const double luma = full ? py[x] : (py[x] - 16) * 255.0 / 219.0;
            const double u = (pu[x / 2] - 128) * (full ? 1.0 : 255.0 / 224.0);
            const double v = (pv[x / 2] - 128) * (full ? 1.0 : 255.0 / 224.0);
            // Packed as 0xRRGGBB. Clamping comes before the shifts, since a value above 255 would
            // spill into the next colour.
            out[x] = clamp(luma + 1.402 * v) << 16 | clamp(luma - 0.344136 * u - 0.714136 * v) << 8 | clamp(luma + 1.772 * u);
        }
    }
    return image;
}
} // namespace

DecodeResult decodeH264(const std::vector<QByteArray>& payloads)
{
    DecodeResult result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Makes the decoder report damage it detects as an error, so that a broken stream counts in
    // the result.
    ctx->err_recognition = AV_EF_EXPLODE;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* last = av_frame_alloc();
    QByteArray pendingConfig;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // The old reference has to be released first, because av_frame_ref expects an empty
            // target.
            av_frame_unref(last);
            av_frame_ref(last, frame);
            ++result.frames;
            result.width = frame->width;
            result.height = frame->height;
            if (frame->decode_error_flags)
                ++result.errors;
        }
    };
    for (const QByteArray& p : payloads) {
        // A configuration block goes in together with the frame that follows it.
        if (p.size() > 4 && (p[4] & 0x1f) == 7) {
            // Kept until the next picture, since the block alone holds no frame. It is recognised
            // by type 7 in the byte after the start code, as in 0x67.
            pendingConfig = p;
            continue;
        }
        QByteArray data = pendingConfig + p;
        pendingConfig.clear();
        av_new_packet(pkt, int(data.size()));
        std::memcpy(pkt->data, data.constData(), size_t(data.size()));
        if (avcodec_send_packet(ctx, pkt) < 0)
            ++result.errors;
        av_packet_unref(pkt);
        drain();
    }
    // An empty packet tells the decoder that the stream has ended, and the second drain then
    // collects frames it was still holding. Both must come before the last picture is converted.
    avcodec_send_packet(ctx, nullptr);
    drain();
    result.picture = toImage(last);
    av_frame_free(&last);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return result;
}

::testing::AssertionResult headersWellFormed(const std::vector<CollectedUnit>& units)
{
    // Starting at zero lets the first unit pass with whatever time it has. Equal timestamps are
    // accepted, and only a step backwards fails.
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(units[i].bytes.constData());
        const auto h = VideoPacketHeader::decode(raw, std::size_t(units[i].bytes.size()));
        if (!h)
            return ::testing::AssertionFailure() << "unit " << i << " is shorter than a header";
        if (!VideoPacketHeader::reservedBytesZero(raw))
            return ::testing::AssertionFailure() << "unit " << i << " has reserved bytes set";
        if (qsizetype(h->payloadLength) + 128 != units[i].bytes.size())
            return ::testing::AssertionFailure() << "unit " << i << " length field " << h->payloadLength;
        if (h->timestamp < last)
            return ::testing::AssertionFailure() << "unit " << i << " goes back in time";
        last = h->timestamp;
    }
    return ::testing::AssertionSuccess();
}

} // namespace quorix::test
