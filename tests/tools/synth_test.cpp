// The synthetic device: reproducible, and its frames look like fingers on a
// surface: smooth bumps under distinct labels that land, press, move and
// lift, and every frame decodes with the library.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "stream_decoder.h"
#include "tavrel_synth.h"
#include "tools_support.h"

namespace {

using namespace tavrel::tools;

// Makes the stream from scratch and returns it in file form, so a comparison covers the header as
// well as the frames. Failures are only recorded, since ASSERT can't be used in a function that
// returns a value.
std::vector<uint8_t> streamBytes(const SynthConfig &config)
{
    FrameStream stream;
    std::string error;
    EXPECT_TRUE(synthesizeStream(config, stream, error)) << error;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(serializeStream(stream, bytes, error)) << error;
    return bytes;
}

TEST(Synth, SameSeedSameStream)
{
    SynthConfig config;
    config.frames = 30;
    const std::vector<uint8_t> first = streamBytes(config);
    // The second stream comes from a separate call, so equal bytes mean that no random state
    // carries over from one call to the next.
    EXPECT_EQ(first, streamBytes(config));
    config.seed = 2;
    EXPECT_NE(first, streamBytes(config));
}

TEST(Synth, RefusedConfigurations)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough, as the lambdas capture nothing. Each one spoils a
        // single aspect of a default configuration, so a refusal can be traced to that change.
        void (*change)(SynthConfig &);
    };
    const Case cases[] = {
        {"one column", [](SynthConfig &c) { c.cols = 1; }},
        {"256 rows", [](SynthConfig &c) { c.rows = 256; }},
        {"scale 0", [](SynthConfig &c) { c.colScale = 0; }},
        {"scale 256", [](SynthConfig &c) { c.rowScale = 256; }},
        {"divisor 0", [](SynthConfig &c) { c.forceDivisor = 0.0f; }},
        {"divisor NaN", [](SynthConfig &c) { c.forceDivisor = std::nanf(""); }},
        {"negative frames", [](SynthConfig &c) { c.frames = -1; }},
        {"33 contacts", [](SynthConfig &c) { c.contacts = 33; }},
        {"peak range upside down", [](SynthConfig &c) { c.minPeakCode = 900, c.maxPeakCode = 800; }},
        {"peak above the format's span", [](SynthConfig &c) { c.maxPeakCode = 40000; }},
    };
    for (const Case &c : cases) {
        SynthConfig config;
        c.change(config);
        std::string why;
        EXPECT_FALSE(configIsUsable(config, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        FrameStream stream;
        // synthesizeStream has to refuse by itself as well, for callers that haven't asked
        // configIsUsable first.
        EXPECT_FALSE(synthesizeStream(config, stream, why)) << c.what;
    }
}

// What one label does over the frames where it is present.
struct Track {
    // The -1 means not seen yet. The three vectors grow together by one entry per frame and a
    // label has no gaps, so entry i belongs to frame first + i.
    int first = -1, last = -1;
    std::vector<double> peaks;  // largest code per frame
    std::vector<double> cols, rows;  // force-weighted centre per frame
};

struct SynthCase {
    const char *what;
    int cols, rows, frames, contacts;
    uint64_t seed;
};

// Used by both tests below. The contacts column is an upper limit on the labels in any one frame
// and also a number that has to be reached at some point.
const SynthCase synthCases[] = {
    {"default surface", 24, 16, 120, 3, 1},
    {"one finger", 16, 12, 80, 1, 9},
    {"crowded small surface", 12, 9, 100, 5, 4},
    {"large surface", 64, 40, 150, 8, 17},
};

TEST(Synth, FramesLookLikeFingers)
{
    for (const SynthCase &c : synthCases) {
        SynthConfig config;
        config.cols = c.cols;
        config.rows = c.rows;
        config.frames = c.frames;
        config.contacts = c.contacts;
        config.seed = c.seed;
        SyntheticDevice device(config);
        std::map<int, Track> tracks;
        size_t mostAtOnce = 0;
        int checkedContacts = 0;
        for (int f = 0; f < c.frames; ++f) {
            // Each call moves the device on by one frame, and the contacts read further down are
            // compared with this grid. A second call in the loop would put the two out of step.
            const CoarseFrame grid = device.next();
            ASSERT_EQ(grid.cols, c.cols);
            ASSERT_EQ(grid.rows, c.rows);
            // Looking up a new label in these maps creates it with 0, so the sums need no setup.
            // They are declared inside the loop and start empty for each frame.
            std::map<int, double> peak, weight, sumCol, sumRow;
            for (int r = 0; r < c.rows; ++r) {
                for (int col = 0; col < c.cols; ++col) {
                    const uint8_t label = grid.label(r, col);
                    const uint16_t code = grid.force(r, col);
                    // Anything weaker than the noise floor has to be sent as exactly 0.
                    ASSERT_TRUE(code == 0 || code >= device.noiseFloor()) << c.what;
                    if (label == noContact) {
                        continue;
                    }
                    ASSERT_LE(label, maxContactLabel) << c.what;
                    ASSERT_GT(code, 0) << c.what << ": a labelled cell without force";
                    peak[label] = std::max(peak[label], static_cast<double>(code));
                    weight[label] += code;
                    // Sums for a force-weighted centre: codes 100 at column 4 and 300 at column 5
                    // give (400 + 1500) / 400 = 4.75.
                    sumCol[label] += static_cast<double>(code) * col;
                    sumRow[label] += static_cast<double>(code) * r;
                }
            }
            ASSERT_LE(peak.size(), static_cast<size_t>(c.contacts)) << c.what << ", frame " << f;
            mostAtOnce = std::max(mostAtOnce, peak.size());
            for (const auto &[label, p] : peak) {
                Track &track = tracks[label];
                // A label belongs to one touch: it never comes back after a gap.
                ASSERT_TRUE(track.last < 0 || track.last == f - 1)
                    << c.what << ": label " << label << " reused at frame " << f;
                if (track.first < 0) {
                    track.first = f;
                }
                track.last = f;
                track.peaks.push_back(p);
                track.cols.push_back(sumCol[label] / weight[label]);
                track.rows.push_back(sumRow[label] / weight[label]);
            }
            // Each contact the device reports sits under its own label, when
            // it presses clearly and no other finger is near enough to
            // claim its cells.
            for (const SynthContact &contact : device.contacts()) {
                // Contacts are told apart by label, so one doesn't count as its own neighbour. An
                // offset of 3 columns and 2 rows is about 3.6 cells and makes both crowded; 4 and
                // 3 is 5 cells and doesn't.
                const bool crowded = std::any_of(
                    device.contacts().begin(), device.contacts().end(), [&](const SynthContact &other) {
                        return other.label != contact.label &&
                               std::hypot(other.col - contact.col, other.row - contact.row) < 4.0;
                    });
                // A weak touch may have few or no cells above the noise floor, so its label could
                // be missing or its centre far off.
                if (crowded || contact.peakCode < 4.0 * device.noiseFloor()) {
                    continue;
                }
                ++checkedContacts;
                ASSERT_TRUE(peak.contains(contact.label)) << c.what << ", frame " << f;
                // The label was just found in this frame, so its track isn't empty and the last
                // entries are this frame's centre.
                const Track &track = tracks[contact.label];
                EXPECT_LT(std::hypot(track.cols.back() - contact.col, track.rows.back() - contact.row), 1.5)
                    << c.what << ", frame " << f << ", label " << int{contact.label};
            }
        }
        EXPECT_EQ(mostAtOnce, static_cast<size_t>(c.contacts)) << c.what << ": fingers never all down";
        // Guards against the skips above leaving nearly nothing compared: a run of 120 frames
        // needs more than 60 checks.
        EXPECT_GT(checkedContacts, c.frames / 2) << c.what << ": too few contacts to compare";

        int moved = 0, pressedAndReleased = 0, whole = 0;
        for (const auto &[label, track] : tracks) {
            // A touch already down in frame 0 or still down in the last frame may lack its landing
            // or its lifting, so it can't be judged on both.
            const bool complete = track.first > 0 && track.last < c.frames - 1;
            if (!complete || track.peaks.size() < 6) {
                continue;
            }
            ++whole;
            const double top = *std::max_element(track.peaks.begin(), track.peaks.end());
            // Both ends have to stay below 60% of the strongest moment: with a top of 1000, the
            // first and last peaks must be under 600.
            if (track.peaks.front() < 0.6 * top && track.peaks.back() < 0.6 * top) {
                ++pressedAndReleased;
            }
            double path = 0.0;
            for (size_t i = 1; i < track.cols.size(); ++i) {
                // Adds up the distances between successive centres, so a finger that returns to
                // where it landed still counts as moving.
                path += std::hypot(track.cols[i] - track.cols[i - 1], track.rows[i] - track.rows[i - 1]);
            }
            if (path > 1.0) {
                ++moved;
            }
        }
        // Without this check, a run that had no complete touch would pass the next two comparisons
        // as 0 equal to 0.
        EXPECT_GT(whole, 0) << c.what << ": no touch from landing to lifting";
        EXPECT_EQ(pressedAndReleased, whole) << c.what << ": touches should ramp up and down";
        EXPECT_EQ(moved, whole) << c.what << ": touches should move";
    }
}

TEST(Synth, EveryFrameDecodesWithTheLibrary)
{
    for (const SynthCase &c : synthCases) {
        SynthConfig config;
        config.cols = c.cols;
        config.rows = c.rows;
        config.frames = std::min(c.frames, 60);
        config.contacts = c.contacts;
        config.seed = c.seed;
        config.colScale = 3;
        config.rowScale = 2;
        FrameStream stream;
        std::string error;
        ASSERT_TRUE(synthesizeStream(config, stream, error)) << error;
        ASSERT_EQ(stream.frames.size(), static_cast<size_t>(config.frames));
        StreamDecoder decoder;
        ASSERT_TRUE(decoder.open(stream.header));
        int framesWithContacts = 0;
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            // Starts at a value no frame size can equal, so a decode that leaves it unset fails
            // the comparison below.
            int32_t consumed = -1;
            ASSERT_EQ(decoder.decode(stream.frames[i], consumed), 0) << c.what << ", frame " << i;
            // The decoder has to use each frame to its last byte, with nothing left over.
            EXPECT_EQ(consumed, static_cast<int32_t>(stream.frames[i].bytes.size())) << c.what;
            // Labels of the image come from the coarse labels of the frame.
            size_t coarseConsumed = 0;
            const auto coarse = tools_test::decodeCoarse(stream.frames[i].bytes, c.cols, c.rows, 3, coarseConsumed);
            ASSERT_TRUE(coarse.has_value());
            const std::set<uint8_t> coarseLabels(coarse->labels.begin(), coarse->labels.end());
            const std::set<uint8_t> imageLabels(decoder.labels().begin(), decoder.labels().end());
            // Checked in one direction only: a small coarse label may vanish from the image, but
            // the image may not invent one. Averaging labels 3 and 5 into a 4 would fail here.
            for (uint8_t label : imageLabels) {
                EXPECT_TRUE(coarseLabels.contains(label)) << c.what << ", frame " << i;
            }
            // The label for no contact is itself in the set wherever the surface is free, so a
            // second entry is needed to show a finger.
            framesWithContacts += imageLabels.size() > 1 ? 1 : 0;
        }
        EXPECT_GT(framesWithContacts, config.frames / 2) << c.what;
    }
}

}  // namespace
