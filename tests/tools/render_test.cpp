// Pictures: the colour map, the scale, where the cells land in a frame
// picture, and PNG files that read back as written.
#include <png.h>

#include <cmath>
#include <random>

#include "render.h"
#include "tools_support.h"

namespace {

using namespace tavrel::tools;

// Relative luminance of an sRGB colour: each channel is turned back into linear light, then
// weighted by how bright it looks. Black gives 0 and white 1. Small values use the straight part
// of the curve: channel 10 is 0.0392 of full range, below 0.04045, and becomes 0.0030, while 11
// already takes the power branch.
double luminance(Rgb c)
{
    auto linear = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

TEST(RenderColours, ForceMapRisesInLightness)
{
    // In steps of 1%, larger than the rounding to 8-bit channels.
    double previous = -1.0;
    // The starting value of -1 lets step 0 pass even if the map begins at black, whose luminance
    // is 0. From then on each step has to be strictly brighter than the one before.
    for (int i = 0; i <= 100; ++i) {
        const double l = luminance(forceColour(i / 100.0));
        ASSERT_GT(l, previous) << "t = " << i / 100.0;
        previous = l;
    }
    // Rising steps alone would also accept a nearly flat map, so the two ends must differ by more
    // than a factor of ten.
    EXPECT_GT(luminance(forceColour(1.0)), 10 * luminance(forceColour(0.0)));
    // Out of range and undefined values take the ends.
    EXPECT_EQ(forceColour(-3.0), forceColour(0.0));
    // NaN fails each ordered comparison, so what a clamp makes of it depends on how its
    // comparisons are written. This pins the result to the low end.
    EXPECT_EQ(forceColour(std::nan("")), forceColour(0.0));
    EXPECT_EQ(forceColour(7.0), forceColour(1.0));
}

TEST(RenderColours, NeighbouringLabelsDiffer)
{
    for (int a = 0; a < 128; ++a) {
        // Each label is compared with the nine after it, fewer near the end: label 120 is compared
        // with 121 to 127.
        for (int b = a + 1; b < std::min(128, a + 10); ++b) {
            const Rgb ca = contactColour(static_cast<uint8_t>(a)), cb = contactColour(static_cast<uint8_t>(b));
            // The 8-bit channels are promoted to int before subtracting, so a difference may be
            // negative without wrapping. The sum runs from 0 to 765.
            const int distance = std::abs(ca.r - cb.r) + std::abs(ca.g - cb.g) + std::abs(ca.b - cb.b);
            EXPECT_GT(distance, 60) << "labels " << a << " and " << b;
        }
    }
}

TEST(RenderScale, RoundStepsCoverTheLargestForce)
{
    struct Case {
        double largest;
        double top, step;
        const char *topText;
    };
    // The top is a whole number of steps: 2.3 gives 5 x 0.5 = 2.5. The decimals of the text follow
    // the step and not the top, so a top of 1 reads "1.0" with step 0.2 but "1.00" with step 0.25.
    // A largest force of 0 still gets a usable scale, with top 1.
    const Case cases[] = {
        {2.3, 2.5, 0.5, "2.5"},   {3.0, 3.0, 1.0, "3"},       {0.0123, 0.0125, 0.0025, "0.0125"},
        {1.0, 1.0, 0.2, "1.0"},   {2900, 3000, 1000, "3000"}, {0.0, 1.0, 0.25, "1.00"},
        {0.9, 1.0, 0.2, "1.0"},   {47, 50, 10, "50"},
    };
    for (const Case &c : cases) {
        const ForceScale scale = niceScale(c.largest);
        // Compared within a few units in the last place, since a top such as 0.0125 may come out
        // of arithmetic on a step that binary fractions can't hold exactly.
        EXPECT_DOUBLE_EQ(scale.top, c.top) << c.largest;
        EXPECT_DOUBLE_EQ(scale.step, c.step) << c.largest;
        EXPECT_EQ(scale.tickText(scale.top), c.topText) << c.largest;
    }
    // Any positive range: the top covers it, with three to six ticks, and
    // neighbouring ticks read differently.
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        // Drawing the exponent evenly gives small and large ranges equal weight, from about
        // 0.00012 to about 163000. The fixed seed makes a failure repeatable.
        const double largest = std::exp(std::uniform_real_distribution<double>(-9.0, 12.0)(random));
        const ForceScale scale = niceScale(largest);
        ASSERT_GE(scale.top, largest);
        // The top is the lowest multiple of the step that covers the force; one step less would
        // fall short. For 2.3 that is 2.5, because 2.0 is too low.
        ASSERT_LT(scale.top - scale.step, largest);
        const double steps = scale.top / scale.step;
        ASSERT_GE(steps, 0.999);
        // Five steps make six ticks, counting the one at zero. The extra 0.001 allows for rounding
        // in the division.
        ASSERT_LE(steps, 5.001) << largest;
        ASSERT_NE(scale.tickText(scale.top), scale.tickText(scale.top - scale.step)) << largest;
    }
}

// A frame of 40 x 25 output cells: forces rise from left to right, label 3
// covers a block, label 12 another one touching it.
struct SampleFrame {
    int cols = 40, rows = 25;
    std::vector<float> forces;
    std::vector<uint8_t> labels;
    // The 1000 is 40 x 25 and has to change together with cols and rows. Labels start at 255,
    // which the tests read as unlabelled.
    SampleFrame() : forces(1000), labels(1000, 255)
    {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const size_t at = static_cast<size_t>(r * cols + c);
                // The last column reaches 0.05 x 39 = 1.95, so the scale made for 2.0 covers the
                // frame without clipping.
                forces[at] = 0.05f * static_cast<float>(c);
                // The blocks share rows 5 to 14. Label 3 ends at column 14 and label 12 starts at
                // column 15, which gives the outline checks an edge where two labels meet.
                if (r >= 5 && r < 15 && c >= 5 && c < 15) {
                    labels[at] = 3;
                } else if (r >= 5 && r < 15 && c >= 15 && c < 25) {
                    labels[at] = 12;
                }
            }
        }
    }
    // Passes pointers into this object's vectors, so the sample has to live and stay unchanged for
    // as long as the image is in use.
    FrameImage image() const { return FrameImage{cols, rows, forces.data(), labels.data()}; }
    size_t at(int r, int c) const { return static_cast<size_t>(r * cols + c); }
};

TEST(RenderFrame, CellsLandWhereTheLayoutSays)
{
    const SampleFrame frame;
    const ForceScale scale = niceScale(2.0);
    const Canvas canvas = renderFrame(frame.image(), scale, 7);
    const FrameLayout layout = frameLayout(frame.cols, frame.rows);
    ASSERT_EQ(canvas.width(), layout.width);
    ASSERT_EQ(canvas.height(), layout.height);
    // Cells are squares of whole pixels, and the panels fit in the picture.
    ASSERT_EQ(layout.panelWidth % frame.cols, 0);
    // Equal quotients mean that a cell is as wide as it is high. The minimum width of 240 below
    // then gives each of the 40 columns at least 6 pixels.
    ASSERT_EQ(layout.panelWidth / frame.cols, layout.panelHeight / frame.rows);
    ASSERT_GE(layout.panelWidth, 240);
    ASSERT_LE(layout.labelX + layout.panelWidth, canvas.width());
    ASSERT_LE(layout.forceY + std::max(layout.panelHeight, layout.barHeight), canvas.height());
    ASSERT_GE(layout.labelX, layout.barX + layout.barWidth);
    const int zoom = layout.panelWidth / frame.cols;
    int tagged = 0;

    for (int r = 0; r < frame.rows; ++r) {
        for (int c = 0; c < frame.cols; ++c) {
            // Samples the middle of each cell, away from outlines, which are drawn at the edges.
            // With a zoom of 6, column 2 is read at 2 x 6 + 3 = 15.
            const int x = c * zoom + zoom / 2, y = r * zoom + zoom / 2;
            const float force = frame.forces[frame.at(r, c)];
            ASSERT_EQ(canvas.at(layout.forceX + x, layout.forceY + y), forceColour(force / scale.top))
                << "force cell " << r << ", " << c;
            const Rgb shown = canvas.at(layout.labelX + x, layout.labelY + y);
            const uint8_t label = frame.labels[frame.at(r, c)];
            // Each label carries its number on a dark tag at its strongest cell.
            if (shown == Rgb{30, 30, 34} || shown == Rgb{255, 255, 255}) {
                // Cells under a tag show neither the grey nor the label colour, so they are
                // counted and left out of the colour checks. The count is bounded after the loop,
                // so that a tag can't hide a large part of a label.
                ++tagged;
                continue;
            }
            const Rgb grey = forceGrey(force / scale.top);
            if (label == 255) {
                ASSERT_EQ(shown, grey) << "unlabelled cell " << r << ", " << c;
                continue;
            }
            // Inside a label: between the grey and the label's colour.
            const Rgb colour = contactColour(label);
            // The bounds are ordered per channel, because the label's colour can be above the grey
            // in one channel and below it in another.
            auto between = [](int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); };
            ASSERT_TRUE(between(shown.r, grey.r, colour.r) && between(shown.g, grey.g, colour.g) &&
                        between(shown.b, grey.b, colour.b))
                << "labelled cell " << r << ", " << c;
            ASSERT_NE(shown, grey) << "labelled cell " << r << ", " << c;
        }
    }
    // Two tags, over a few cells each.
    EXPECT_GT(tagged, 0);
    // Allows nine cell centres, such as a block of 3 x 3, for each of the two tags.
    EXPECT_LE(tagged, 2 * 9);
    // The outlines: the first pixel inside each label's edge is its colour,
    // also where the two labels meet.
    const int top = layout.labelY + 5 * zoom;
    // Both blocks start at row 5, and column 10 lies in the middle of label 3's top edge, clear of
    // its corners.
    EXPECT_EQ(canvas.at(layout.labelX + 10 * zoom, top), contactColour(3));
    EXPECT_EQ(canvas.at(layout.labelX + 5 * zoom, layout.labelY + 10 * zoom), contactColour(3));
    // Pixel 15 x zoom - 1 is the last column of label 3 and 15 x zoom the first of label 12. Each
    // has to keep its own colour, so neither outline may paint over its neighbour.
    EXPECT_EQ(canvas.at(layout.labelX + 15 * zoom - 1, layout.labelY + 10 * zoom), contactColour(3));
    EXPECT_EQ(canvas.at(layout.labelX + 15 * zoom, layout.labelY + 10 * zoom), contactColour(12));
    EXPECT_EQ(canvas.at(layout.labelX + 20 * zoom, layout.labelY + 15 * zoom - 1), contactColour(12));

    // The scale bar runs from the top colour down to the bottom colour.
    EXPECT_EQ(canvas.at(layout.barX + layout.barWidth / 2, layout.barY), forceColour(1.0));
    // The bar's last row is at barHeight - 1; one further would already be outside it.
    EXPECT_EQ(canvas.at(layout.barX + layout.barWidth / 2, layout.barY + layout.barHeight - 1), forceColour(0.0));
}

TEST(RenderFrame, SizesFromTinyToHuge)
{
    struct Case {
        int cols, rows;
    };
    // The extremes are a single cell, very long and very narrow frames, and 4000 columns, which
    // can't have a pixel each within the limit of 1024. There about four cells share a pixel, and
    // a short side must still keep at least one.
    const Case cases[] = {{2, 2}, {1, 1}, {37, 22}, {1000, 3}, {3, 1000}, {4000, 1000}};
    for (const Case &c : cases) {
        const std::vector<float> forces(static_cast<size_t>(c.cols) * static_cast<size_t>(c.rows), 1.0f);
        const std::vector<uint8_t> labels(forces.size(), 5);
        const Canvas canvas = renderFrame(FrameImage{c.cols, c.rows, forces.data(), labels.data()}, niceScale(1.0), 0);
        const FrameLayout layout = frameLayout(c.cols, c.rows);
        EXPECT_EQ(canvas.width(), layout.width) << c.cols << " x " << c.rows;
        EXPECT_EQ(canvas.height(), layout.height) << c.cols << " x " << c.rows;
        EXPECT_LE(std::max(layout.panelWidth, layout.panelHeight), 1024) << c.cols << " x " << c.rows;
        EXPECT_GE(layout.panelWidth, 1);
        EXPECT_GE(layout.panelHeight, 1);
    }
}

// Reads a PNG file back as 8-bit RGB.
bool readPng(const std::string &path, int &width, int &height, std::vector<uint8_t> &pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    // Width and height are written only once the pixels have been read, so a failed call leaves
    // them as they were. The pixel vector may already have been resized by then.
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

TEST(RenderPng, FilesReadBackPixelForPixel)
{
    tools_test::ScratchDir dir;
    const SampleFrame frame;
    const ForceScale scale = niceScale(2.0);
    const std::vector<FrameImage> images(5, frame.image());
    const std::vector<int> numbers{0, 10, 20, 30, 40};
    // The third canvas is a sheet without frames, which still has to be a picture that can be
    // written and read back.
    const Canvas pictures[] = {renderFrame(frame.image(), scale, 3), renderSheet(images, numbers, scale),
                               renderSheet({}, {}, scale)};
    for (const Canvas &canvas : pictures) {
        // Each round writes to the same name, so this also checks that writePng replaces an
        // existing file.
        const std::string path = dir / "picture.png";
        std::string error;
        ASSERT_TRUE(writePng(canvas, path, error)) << error;
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(readPng(path, width, height, pixels));
        EXPECT_EQ(width, canvas.width());
        EXPECT_EQ(height, canvas.height());
        EXPECT_TRUE(pixels == canvas.pixels());
    }
    std::string error;
    // The missing folder isn't created: the call returns false, and its message has to name the
    // path.
    EXPECT_FALSE(writePng(pictures[0], dir / "no-such-dir/picture.png", error));
    EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
}

TEST(RenderSheet, EveryFrameGetsItsTile)
{
    const SampleFrame frame;
    const ForceScale scale = niceScale(2.0);
    for (int count : {1, 4, 5, 12}) {
        // Frame i shows the sample's forces times (i + 1) / count.
        std::vector<std::vector<float>> scaled;
        std::vector<FrameImage> images;
        std::vector<int> numbers;
        for (int i = 0; i < count; ++i) {
            scaled.push_back(frame.forces);
            for (float &f : scaled.back()) {
                // Gives each tile its own forces, so tiles in the wrong order are noticed. With
                // four frames the factors are 0.25, 0.5, 0.75 and 1.
                f *= static_cast<float>(i + 1) / static_cast<float>(count);
            }
            numbers.push_back(3 * i);
        }
        for (int i = 0; i < count; ++i) {
            // The images point into scaled, which must therefore stay untouched until the sheet
            // has been drawn.
            images.push_back(FrameImage{frame.cols, frame.rows, scaled[static_cast<size_t>(i)].data(), frame.labels.data()});
        }
        const Canvas sheet = renderSheet(images, numbers, scale);
        const SheetLayout layout = sheetLayout(frame.cols, frame.rows, count, scale);
        ASSERT_EQ(sheet.width(), layout.width);
        ASSERT_EQ(sheet.height(), layout.height);
        ASSERT_EQ(layout.forcePanels.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto [fx, fy] = layout.forcePanels[static_cast<size_t>(i)];
            const auto [lx, ly] = layout.labelPanels[static_cast<size_t>(i)];
            // Within a tile the label panel lies to the right of the force panel, and the two may
            // touch but not overlap.
            ASSERT_LE(fx + layout.panelWidth, lx) << "tile " << i;
            ASSERT_LE(lx + layout.panelWidth, sheet.width()) << "tile " << i;
            ASSERT_LE(ly + layout.panelHeight, sheet.height()) << "tile " << i;
            for (int r = 0; r < frame.rows; r += 4) {
                for (int c = 0; c < frame.cols; c += 3) {
                    // Finds a cell's centre in whole numbers without assuming that cells are whole
                    // pixels wide. With a panel of 100 pixels for 40 columns, column 3 is read at
                    // 7 x 100 / 80 = 8.
                    const int x = (2 * c + 1) * layout.panelWidth / (2 * frame.cols);
                    const int y = (2 * r + 1) * layout.panelHeight / (2 * frame.rows);
                    const float force = scaled[static_cast<size_t>(i)][frame.at(r, c)];
                    ASSERT_EQ(sheet.at(fx + x, fy + y), forceColour(force / scale.top))
                        << "tile " << i << ", cell " << r << ", " << c;
                    // Labelled cells are left out here, because their colour is a blend and may be
                    // covered by an outline or a tag.
                    if (frame.labels[frame.at(r, c)] == 255) {
                        ASSERT_EQ(sheet.at(lx + x, ly + y), forceGrey(force / scale.top))
                            << "tile " << i << ", cell " << r << ", " << c;
                    }
                }
            }
        }
        // The tiles do not overlap.
        for (size_t a = 0; a < layout.forcePanels.size(); ++a) {
            for (size_t b = a + 1; b < layout.forcePanels.size(); ++b) {
                const auto [ax, ay] = layout.forcePanels[a];
                const auto [bx, by] = layout.forcePanels[b];
                // A tile is two panels wide with at least 6 pixels more. Two tiles are apart when
                // they differ by that much sideways or by a panel's height up and down, so
                // comparing the corners of their force panels is enough.
                const bool apart = std::abs(ax - bx) >= 2 * layout.panelWidth + 6 || std::abs(ay - by) >= layout.panelHeight;
                ASSERT_TRUE(apart) << "tiles " << a << " and " << b;
            }
        }
    }
}

}  // namespace
