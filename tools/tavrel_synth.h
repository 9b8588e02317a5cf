// A synthetic touch device: a few fingers that land, press, move, lift and
// land again, seen through a coarse pressure grid. Each frame it yields the
// coarse force codes (smooth bumps with a little sensor noise, zero below a
// noise floor) and the coarse contact labels (each contact keeps one label
// from landing to lifting; cells go to the contact that presses them most).
// The same configuration and seed always give the same frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames_file.h"
#include "tavrel_encoder.h"

namespace tavrel::tools {

struct SynthConfig {
    int cols = 24;   // coarse columns, 2..255
    int rows = 16;   // coarse rows, 2..255
    int colScale = 4;  // 1..255
    int rowScale = 4;  // 1..255
    float forceDivisor = 1000.0f;  // codes per force unit
    int frames = 48;   // at least 0
    int contacts = 3;  // fingers that may touch at the same time, 0..32
    uint64_t seed = 1;
    // Peak force codes of a full press lie in this range.
    int minPeakCode = 1500;
    int maxPeakCode = 3000;
};

// A contact as the synthetic device sees it in the frame just produced.
struct SynthContact {
    uint8_t label = 0;
    double col = 0.0;       // centre, in coarse columns
    double row = 0.0;       // centre, in coarse rows
    double peakCode = 0.0;  // force code at the centre without noise
};

// Checks a configuration; `why` receives the reason when it is refused.
bool configIsUsable(const SynthConfig &config, std::string &why);

class SyntheticDevice {
public:
    // The configuration must pass configIsUsable.
    explicit SyntheticDevice(const SynthConfig &config);

    // The coarse grids of the next frame.
    CoarseFrame next();

    // Frames produced so far.
    int framesProduced() const { return frame_; }
    // The contacts touching in the last frame produced.
    const std::vector<SynthContact> &contacts() const { return touching_; }
    // Force codes below this are reported as no force.
    int noiseFloor() const { return noiseFloor_; }

private:
    struct Finger {
        bool down = false;
        int wait = 0;       // frames until the next landing while up
        int age = 0;        // frames since landing
        int duration = 0;   // frames from landing to lifting
        uint8_t label = 0;
        double col = 0.0, row = 0.0;
        double heading = 0.0, turn = 0.0, speed = 0.0;
        double peak = 0.0;
        double sigmaCol = 1.0, sigmaRow = 1.0;
        double wobble = 0.0;
    };

    double uniform();                  // [0, 1)
    double uniform(double lo, double hi);
    void land(Finger &finger);
    void advance(Finger &finger);
    bool labelInUse(uint8_t label) const;
    double envelope(const Finger &finger) const;

    SynthConfig config_;
    uint64_t state_;
    int frame_ = 0;
    int noiseFloor_ = 0;
    uint8_t nextLabel_ = 0;
    std::vector<Finger> fingers_;
    std::vector<SynthContact> touching_;
};

// A whole recorded stream: the header of the configuration and every frame
// with both sections. False, with `error` set, when the configuration is
// refused or a frame cannot be encoded.
bool synthesizeStream(const SynthConfig &config, FrameStream &stream, std::string &error);

}  // namespace tavrel::tools
