// The synthetic touch device. See tavrel_synth.h.
#include "tavrel_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrel::tools {

namespace {

// Must stay well below the 128 labels available, so that land can find one that no other finger
// holds.
constexpr int maxContacts = 32;
constexpr int maxFrames = 1000000;
constexpr int maxPeak = 20000;
// Closest approach of two fingers' centres, in coarse cells.
constexpr double minSpacing = 2.5;

// Eases from 0 to 1 with zero slope at both ends, so a press neither starts nor stops abruptly. An
// x of 0.25 gives 0.0625 * 2.5 = 0.156; values outside 0..1 are clamped.
double smoothStep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

}  // namespace

// Reports the first rule broken and leaves why alone on success. The device and the narrowing
// casts in synthesizeStream rely on these ranges.
bool configIsUsable(const SynthConfig &config, std::string &why)
{
    // Two cells is the least that works: the range for a finger's centre, 0.5 to cols - 1.5, then
    // shrinks to the single point 0.5. With one cell its bounds would be reversed, which
    // std::clamp does not allow.
    if (config.cols < 2 || config.cols > 255 || config.rows < 2 || config.rows > 255) {
        why = "the coarse grid needs 2 to 255 columns and rows";
        return false;
    }
    if (config.colScale < 1 || config.colScale > 255 || config.rowScale < 1 || config.rowScale > 255) {
        why = "the scales must lie between 1 and 255";
        return false;
    }
    if (!std::isfinite(config.forceDivisor) || !(config.forceDivisor > 0.0f)) {
        why = "the force divisor must be a finite number above 0";
        return false;
    }
    if (config.frames < 0 || config.frames > maxFrames) {
        why = "the frame count must lie between 0 and " + std::to_string(maxFrames);
        return false;
    }
    if (config.contacts < 0 || config.contacts > maxContacts) {
        why = "the contact count must lie between 0 and " + std::to_string(maxContacts);
        return false;
    }
    if (config.minPeakCode < 1 || config.minPeakCode > config.maxPeakCode || config.maxPeakCode > maxPeak) {
        why = "the peak force codes must satisfy 1 <= min <= max <= " + std::to_string(maxPeak);
        return false;
    }
    return true;
}

// The floor is a fiftieth of the weakest peak, so 1500 gives 30, and peaks below 200 share the
// minimum of 4. state_ must be set before the body runs, as uniform draws from it.
SyntheticDevice::SyntheticDevice(const SynthConfig &config)
    : config_(config),
      state_(config.seed ^ 0x6A09E667F3BCC909ull),
      noiseFloor_(std::max(4, config.minPeakCode / 50)),
      fingers_(static_cast<size_t>(std::max(config.contacts, 0)))
{
    // Fingers land at different moments in the first sixth of the stream.
    const int firstWait = std::max(1, config.frames / 6);
    for (Finger &finger : fingers_) {
        // With 48 frames firstWait is 8 and the waits are 0 to 7, since uniform stays below 1.
        finger.wait = static_cast<int>(uniform() * firstWait);
    }
}

// Each call advances the one state all random choices share. Adding, removing or reordering a call
// therefore changes everything the same seed produces afterwards.
double SyntheticDevice::uniform()
{
    // splitmix64: small, fast, and the same on every platform.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // largest result is 1 - 2^-53, so 1 is never returned.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

double SyntheticDevice::uniform(double lo, double hi)
{
    return lo + (hi - lo) * uniform();
}

bool SyntheticDevice::labelInUse(uint8_t label) const
{
    return std::any_of(fingers_.begin(), fingers_.end(),
                       [label](const Finger &f) { return f.down && f.label == label; });
}

// Starts a new touch and draws all its random traits at once; advance and envelope then follow
// them without further draws until the finger lifts.
void SyntheticDevice::land(Finger &finger)
{
    const double frames = std::max(config_.frames, 1);
    finger.down = true;
    finger.age = 0;
    // For 48 frames the bounds are 16.8 and 38.4, so a touch lasts 16 to 38 frames. The lower
    // limit of 6 also keeps the divisions by duration valid.
    const double shortest = std::clamp(0.35 * frames, 6.0, 60.0);
    const double longest = std::clamp(0.8 * frames, shortest + 2.0, 160.0);
    finger.duration = static_cast<int>(uniform(shortest, longest));

    // A fresh label for every landing, never one a finger still holds.
    uint8_t label = nextLabel_;
    // The finger is already marked down with its former label, so that one is skipped too. On the
    // very first landing both the candidate and the default label are 0, and the finger takes 1.
    for (int tries = 0; tries <= maxContactLabel && labelInUse(label); ++tries) {
        label = static_cast<uint8_t>((label + 1) % (maxContactLabel + 1));
    }
    finger.label = label;
    nextLabel_ = static_cast<uint8_t>((label + 1) % (maxContactLabel + 1));

    // Land away from the other fingers when the surface leaves room.
    const double loCol = 0.5, hiCol = config_.cols - 1.5;
    const double loRow = 0.5, hiRow = config_.rows - 1.5;
    // Asks for 3 cells of distance, half a cell more than advance tolerates. If eight tries fail,
    // the last position stands, however close it is.
    for (int tries = 0; tries < 8; ++tries) {
        finger.col = uniform(loCol, hiCol);
        finger.row = uniform(loRow, hiRow);
        bool clear = true;
        for (const Finger &other : fingers_) {
            if (&other != &finger && other.down &&
                std::hypot(other.col - finger.col, other.row - finger.row) < minSpacing + 0.5) {
                clear = false;
            }
        }
        if (clear) {
            break;
        }
    }
    finger.heading = uniform(0.0, 2.0 * std::numbers::pi);
    finger.turn = uniform(-0.08, 0.08);
    const double diagonal = std::hypot(config_.cols - 1.0, config_.rows - 1.0);
    // A touch travels 0.2 to 0.5 of the grid's diagonal in total. On a 24 x 16 grid the diagonal
    // is about 27.5, so over 30 frames that is roughly 0.18 to 0.46 cells a frame.
    finger.speed = uniform(0.2, 0.5) * diagonal / finger.duration;
    finger.peak = uniform(config_.minPeakCode, config_.maxPeakCode);
    finger.sigmaCol = uniform(0.75, 1.25);
    finger.sigmaRow = uniform(0.75, 1.25);
    finger.wobble = uniform(0.0, 2.0 * std::numbers::pi);
}

// Moves one finger on by one frame. A wait of 2 is counted down over two calls and the third
// lands; the landing frame itself has age 0 and no movement.
void SyntheticDevice::advance(Finger &finger)
{
    if (!finger.down) {
        if (finger.wait > 0) {
            --finger.wait;
            return;
        }
        land(finger);
        return;
    }
    ++finger.age;
    // The finger is drawn at ages 0 to duration - 1, and this call lifts it before the frame is
    // drawn.
    if (finger.age >= finger.duration) {
        finger.down = false;
        const double frames = std::max(config_.frames, 1);
        finger.wait = static_cast<int>(uniform(0.0, std::clamp(0.12 * frames, 1.0, 40.0)));
        return;
    }
    // Glide along a gently curving path, bouncing off the edges and turning
    // back before running into another finger.
    const double fromCol = finger.col, fromRow = finger.row;
    finger.heading += finger.turn;
    finger.col += finger.speed * std::cos(finger.heading);
    finger.row += finger.speed * std::sin(finger.heading);
    // Acts only when the step brings the two closer, so fingers that landed too near each other
    // may still move apart. Fingers earlier in the list have already moved in this frame.
    for (const Finger &other : fingers_) {
        if (&other != &finger && other.down &&
            std::hypot(other.col - finger.col, other.row - finger.row) < minSpacing &&
            std::hypot(other.col - finger.col, other.row - finger.row) <
                std::hypot(other.col - fromCol, other.row - fromRow)) {
            finger.col = fromCol;
            finger.row = fromRow;
            finger.heading += std::numbers::pi;
            // The old position already lies within the edges, so the bounce below is not needed.
            return;
        }
    }
    const double loCol = 0.5, hiCol = config_.cols - 1.5;
    const double loRow = 0.5, hiRow = config_.rows - 1.5;
    if (finger.col < loCol || finger.col > hiCol) {
        // Mirrors the overshoot: with hiCol 22.5, a column of 22.8 becomes 22.2. The clamp catches
        // a mirrored point that passes the opposite edge on a very narrow grid.
        finger.col = std::clamp(finger.col < loCol ? 2 * loCol - finger.col : 2 * hiCol - finger.col, loCol, hiCol);
        // Reverses the movement across columns and keeps that along rows; negating the heading
        // below does the opposite.
        finger.heading = std::numbers::pi - finger.heading;
    }
    if (finger.row < loRow || finger.row > hiRow) {
        finger.row = std::clamp(finger.row < loRow ? 2 * loRow - finger.row : 2 * hiRow - finger.row, loRow, hiRow);
        finger.heading = -finger.heading;
    }
}

// Gives the share of the peak pressed at this age. The half frame keeps t strictly between 0 and
// 1: with a duration of 20, age 0 gives t = 0.025 and a share of 0.028.
double SyntheticDevice::envelope(const Finger &finger) const
{
    // Press over the first quarter of the touch, hold with a slight tremor,
    // release over the last quarter.
    const double t = (finger.age + 0.5) / finger.duration;
    if (t < 0.25) {
        return smoothStep(t / 0.25);
    }
    if (t > 0.75) {
        return smoothStep((1.0 - t) / 0.25);
    }
    // Swings between 0.92 and 1.08, so a held finger can exceed its peak by 8 percent.
    return 1.0 + 0.08 * std::sin(finger.wobble + 0.4 * finger.age);
}

CoarseFrame SyntheticDevice::next()
{
    ++frame_;
    // All fingers move before any is drawn, so the grid shows them at the same moment.
    for (Finger &finger : fingers_) {
        advance(finger);
    }

    const int cols = config_.cols, rows = config_.rows;
    CoarseFrame grid(cols, rows);
    const size_t cells = grid.cells();
    std::vector<double> total(cells, 0.0), strongest(cells, 0.0);
    std::vector<int> owner(cells, -1);
    touching_.clear();

    for (size_t k = 0; k < fingers_.size(); ++k) {
        const Finger &finger = fingers_[k];
        if (!finger.down) {
            continue;
        }
        const double peak = finger.peak * envelope(finger);
        // A finger whose centre is below the floor is not listed as a contact, yet its force still
        // adds to the cells below.
        if (peak >= noiseFloor_) {
            touching_.push_back(SynthContact{finger.label, finger.col, finger.row, peak});
        }
        // The bump is negligible beyond four standard deviations.
        const int c0 = std::max(0, static_cast<int>(std::floor(finger.col - 4 * finger.sigmaCol)));
        const int c1 = std::min(cols - 1, static_cast<int>(std::ceil(finger.col + 4 * finger.sigmaCol)));
        const int r0 = std::max(0, static_cast<int>(std::floor(finger.row - 4 * finger.sigmaRow)));
        const int r1 = std::min(rows - 1, static_cast<int>(std::ceil(finger.row + 4 * finger.sigmaRow)));
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                const double dc = (c - finger.col) / finger.sigmaCol;
                const double dr = (r - finger.row) / finger.sigmaRow;
                const double g = peak * std::exp(-0.5 * (dc * dc + dr * dr));
                const size_t at = static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
                total[at] += g;
                // A tie stays with the finger that comes first in the list.
                if (g > strongest[at]) {
                    strongest[at] = g;
                    owner[at] = static_cast<int>(k);
                }
            }
        }
    }

    // Codes saturate where the format's widest span ends above the floor.
    const double saturation = noiseFloor_ - 1 + static_cast<double>(maxCount);
    for (size_t at = 0; at < cells; ++at) {
        if (total[at] <= 0.0) {
            continue;
        }
        // The noise is a factor from 0.96 to 1.04. Cells without force were skipped above and draw
        // no random number.
        const double noisy = total[at] * (1.0 + 0.04 * (2.0 * uniform() - 1.0));
        // With a floor of 30 the limit is 32796. The smallest code possible is then 30, so a base
        // of 29 leaves a count of at most 32767 and the encoder can carry the span.
        const double code = std::min(std::round(noisy), saturation);
        if (code < noiseFloor_) {
            continue;
        }
        grid.forces[at] = static_cast<uint16_t>(code);
        // One finger alone must reach the floor to label a cell. With a floor of 30, two bumps of
        // 20 give a code near 40 but no label.
        if (owner[at] >= 0 && strongest[at] >= noiseFloor_) {
            grid.labels[at] = fingers_[static_cast<size_t>(owner[at])].label;
        }
    }
    return grid;
}

bool synthesizeStream(const SynthConfig &config, FrameStream &stream, std::string &error)
{
    // A refused configuration leaves an empty stream; an encoding failure leaves the header and
    // the frames before it.
    stream = FrameStream{};
    if (!configIsUsable(config, error)) {
        return false;
    }
    stream.header.numCols = static_cast<uint8_t>(config.cols);
    stream.header.numRows = static_cast<uint8_t>(config.rows);
    stream.header.colScale = static_cast<uint8_t>(config.colScale);
    stream.header.rowScale = static_cast<uint8_t>(config.rowScale);
    stream.header.forceDivisor = config.forceDivisor;
    SyntheticDevice device(config);
    stream.frames.reserve(static_cast<size_t>(config.frames));
    for (int i = 0; i < config.frames; ++i) {
        // One device serves the whole stream, because each frame continues from the finger
        // positions and random state of the last.
        const CoarseFrame grid = device.next();
        StreamFrame frame;
        frame.contentMask = forceSectionBit | labelSectionBit;
        const EncodeStatus status = encodeFrame(grid, frame.contentMask, frame.bytes);
        if (status != EncodeStatus::ok) {
            error = "frame " + std::to_string(i) + ": " + std::string(describe(status));
            return false;
        }
        stream.frames.push_back(std::move(frame));
    }
    return true;
}

}  // namespace tavrel::tools
