#pragma once
// The simulated receiver's screen as an H.264 stream, the way a receiver sends it on its mirror and
// reverse-cast streams: one codec-configuration block (start code, SPS, start code, PPS) and then
// one Annex-B unit per frame. The picture is four coloured quadrants; `moving` adds a band that moves
// across the top half and changing noise in the bottom left quadrant's corner, so that every frame
// costs real decoding work.
#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <memory>

namespace quorix::sim {

class SimPatternEncoder {
public:
    struct Rgb {
        int r, g, b;
    };
    // Top left, top right, bottom left, bottom right.
    static constexpr std::array<Rgb, 4> kQuadrants{{{200, 40, 40}, {40, 180, 60}, {40, 60, 200}, {220, 210, 50}}};

    struct Options {
        int width = 1280;
        int height = 720;
        int fps = 30;
        int keyint = 60;
        bool moving = false;
        int bitrateKbps = 0; // 0: constant quality
    };

    explicit SimPatternEncoder(Options options);
    ~SimPatternEncoder();
    SimPatternEncoder(const SimPatternEncoder&) = delete;
    SimPatternEncoder& operator=(const SimPatternEncoder&) = delete;

    bool isValid() const;
    const Options& options() const { return options_; }
    // The configuration block (unit type 0x100).
    QByteArray configuration() const { return configuration_; }
    // The next frame (unit type 0x101); empty when the encoder failed or held the frame back.
    QByteArray nextFrame();
    int framesMade() const { return frames_; }

    // The pattern as an RGB picture (for snapshots).
    static QImage quadrantImage(int width, int height);

private:
    void paint(int index);

    struct Encoder;
    Options options_;
    std::unique_ptr<Encoder> encoder_;
    QByteArray configuration_;
    int frames_ = 0;
};

} // namespace quorix::sim
