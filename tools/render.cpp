// Pictures of decoded frames. See render.h.
#include "render.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tavrel::tools {

namespace {

// 5 x 7 font: seven rows per glyph, bit 4 the leftmost pixel.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};

// Searched from front to back by findGlyph, so the order of the entries carries no meaning.
// Letters are stored as capitals only.
constexpr Glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
};

// Small letters are folded to capitals first. A character without a glyph, such as a space, gives
// null, which Canvas::text turns into an empty cell.
const Glyph *findGlyph(char c)
{
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    for (const Glyph &glyph : font) {
        if (glyph.c == c) {
            return &glyph;
        }
    }
    return nullptr;
}

// Clamped before rounding, so the result fits a byte: 254.6 becomes 255 and -3 becomes 0.
uint8_t channel(double value)
{
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// Weight 0 gives `a` and weight 1 gives `b`. The bytes are widened to int before the subtraction,
// so a falling channel works too: from 200 to 100 at 0.25 gives 175.
Rgb mix(Rgb a, Rgb b, double weightOfB)
{
    return Rgb{channel(a.r + (b.r - a.r) * weightOfB), channel(a.g + (b.g - a.g) * weightOfB),
               channel(a.b + (b.b - a.b) * weightOfB)};
}

const Rgb paper{250, 250, 247};
const Rgb ink{30, 30, 34};
const Rgb frameLine{120, 120, 126};

// Fraction of the scale's top, clamped to [0, 1].
double fraction(float force, const ForceScale &scale)
{
    // Written as a negated comparison so that NaN also lands at 0. The division below needs a top
    // above 0.
    if (!(force > 0.0f)) {
        return 0.0;
    }
    return std::min(1.0, static_cast<double>(force) / scale.top);
}

// Size of a panel for an image of cols x rows that should be at least
// `want` pixels wide and at most `most` pixels in either direction. When
// enlarging, every cell becomes a square of a whole number of pixels.
void panelSize(int cols, int rows, double want, double most, int &width, int &height)
{
    // `fit` is the scale at which the longer side just reaches `most`. For 40 x 20 cells, `want`
    // 260 and `most` 1024, the wish is ceil(6.5) = 7 and `fit` is 25.6, so the panel becomes 280 x
    // 140.
    const double fit = most / std::max(cols, rows);
    double s = std::min(std::ceil(want / cols), fit);
    if (s >= 1.0) {
        s = std::floor(s);
    } else {
        // Below one pixel per cell, whole-number scales are impossible, so the image is shrunk to
        // fill the limit: 2000 columns with `most` 1024 give a scale of 0.512.
        s = fit;
    }
    width = std::max(1, static_cast<int>(std::lround(cols * s)));
    height = std::max(1, static_cast<int>(std::lround(rows * s)));
}

// Walks over pixels, not cells, and looks up the cell under each one. The same loop therefore
// enlarges and shrinks; when shrinking, cells that no pixel maps to are left out.
void drawForcePanel(Canvas &canvas, int x0, int y0, int width, int height, const FrameImage &image,
                    const ForceScale &scale)
{
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(panelCell(y, height, image.rows));
        for (int x = 0; x < width; ++x) {
            const size_t at = row * static_cast<size_t>(image.cols) + static_cast<size_t>(panelCell(x, width, image.cols));
            canvas.set(x0 + x, y0 + y, forceColour(fraction(image.forces[at], scale)));
        }
    }
}

// Works in three passes that paint over each other: tinted force background, contact outlines,
// then the optional numbers. The order matters, as a later pass must stay visible on top of the
// earlier ones.
void drawLabelPanel(Canvas &canvas, int x0, int y0, int width, int height, const FrameImage &image,
                    const ForceScale &scale, bool numbers)
{
    // The label under every pixel, to find the outlines on the pixel grid.
    std::vector<uint8_t> shown(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(panelCell(y, height, image.rows));
        for (int x = 0; x < width; ++x) {
            const size_t at = row * static_cast<size_t>(image.cols) + static_cast<size_t>(panelCell(x, width, image.cols));
            shown[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = image.labels[at];
            const Rgb grey = forceGrey(fraction(image.forces[at], scale));
            const uint8_t label = image.labels[at];
            // Label 255 means background and keeps the plain grey; a contact is an even blend, so
            // the force still shows through its colour.
            canvas.set(x0 + x, y0 + y, label == 255 ? grey : mix(grey, contactColour(label), 0.5));
        }
    }
    // Panels from 200 pixels wide get outlines two pixels thick.
    const int thickness = width >= 200 ? 2 : 1;
    // Everything outside the panel counts as background, so a contact that runs up to the border
    // is outlined there as well.
    auto labelAt = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 255;
        }
        return shown[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int label = labelAt(x, y);
            if (label == 255) {
                continue;
            }
            bool edge = false;
            // A pixel belongs to the outline when a different label lies within `thickness` pixels
            // straight left, right, up or down. The line thus lies inside its contact, and where
            // two contacts touch, each draws its own side.
            for (int d = 1; d <= thickness && !edge; ++d) {
                edge = labelAt(x - d, y) != label || labelAt(x + d, y) != label || labelAt(x, y - d) != label ||
                       labelAt(x, y + d) != label;
            }
            if (edge) {
                // Only the canvas changes here; the labels in `shown` stay as they were, so pixels
                // already drawn cannot disturb the search for further edges.
                canvas.set(x0 + x, y0 + y, contactColour(static_cast<uint8_t>(label)));
            }
        }
    }
    if (!numbers) {
        return;
    }
    // Each label's number at its strongest cell.
    std::array<float, 256> peak{};
    std::array<size_t, 256> where{};
    // Needed beside `peak`, whose start value of 0 cannot tell an absent label from one whose
    // cells all have force 0.
    std::array<bool, 256> present{};
    const size_t cells = static_cast<size_t>(image.cols) * static_cast<size_t>(image.rows);
    for (size_t at = 0; at < cells; ++at) {
        const uint8_t label = image.labels[at];
        // The strict comparison keeps the first cell in row order when several share the peak.
        if (label != 255 && (!present[label] || image.forces[at] > peak[label])) {
            present[label] = true;
            peak[label] = image.forces[at];
            where[label] = at;
        }
    }
    for (int label = 0; label < 255; ++label) {
        if (!present[static_cast<size_t>(label)]) {
            continue;
        }
        const size_t at = where[static_cast<size_t>(label)];
        const int col = static_cast<int>(at % static_cast<size_t>(image.cols));
        const int row = static_cast<int>(at / static_cast<size_t>(image.cols));
        // The half steps to the middle of the cell: column 3 of 10 in a panel 200 pixels wide lies
        // at 3.5 * 200 / 10 = 70.
        const int cx = x0 + static_cast<int>((col + 0.5) * width / image.cols);
        const int cy = y0 + static_cast<int>((row + 0.5) * height / image.rows);
        const std::string text = std::to_string(label);
        const int tx = cx - Canvas::textWidth(text) / 2;
        const int ty = cy - Canvas::textHeight() / 2;
        // A dark box with two pixels of padding keeps the white digits readable on any contact
        // colour.
        canvas.fill(tx - 2, ty - 2, Canvas::textWidth(text) + 4, Canvas::textHeight() + 4, ink);
        canvas.text(tx, ty, text, Rgb{255, 255, 255});
    }
}

// The lines lie just outside the given rectangle, so a panel's own pixels are not covered: for x =
// 10 and w = 5 the upright lines are at 9 and 15. The top and bottom lines are two pixels wider to
// close the corners.
void drawBox(Canvas &canvas, int x, int y, int w, int h, Rgb colour)
{
    canvas.fill(x - 1, y - 1, w + 2, 1, colour);
    canvas.fill(x - 1, y + h, w + 2, 1, colour);
    canvas.fill(x - 1, y, 1, h, colour);
    canvas.fill(x + w, y, 1, h, colour);
}

// Steps through the same ticks as drawScaleBar, so the two loops must change together or the sheet
// may reserve the wrong width. The step must be above 0, or the loop would not end.
int tickTextWidth(const ForceScale &scale)
{
    int widest = 0;
    // The small tolerance keeps the topmost tick when i * step comes out a rounding error above
    // the top.
    for (int i = 0; i * scale.step <= scale.top * (1 + 1e-9); ++i) {
        widest = std::max(widest, Canvas::textWidth(scale.tickText(i * scale.step)));
    }
    return widest;
}

// A vertical colour bar from 0 (bottom) to the scale's top, with ticks and
// their values to its right.
void drawScaleBar(Canvas &canvas, int x, int y, int w, int h, const ForceScale &scale)
{
    for (int i = 0; i < h; ++i) {
        // The first row is the top of the scale and the last row is 0. A bar of a single row shows
        // the top colour, which avoids dividing by zero.
        const double t = h == 1 ? 1.0 : 1.0 - static_cast<double>(i) / (h - 1);
        canvas.fill(x, y + i, w, 1, forceColour(t));
    }
    drawBox(canvas, x, y, w, h, frameLine);
    for (int i = 0; i * scale.step <= scale.top * (1 + 1e-9); ++i) {
        const double value = i * scale.step;
        // Uses the same h - 1 spacing as the colour rows, so a tick sits beside its own colour: in
        // a bar 121 rows high, half of the top lands 60 rows down.
        const int ty = y + static_cast<int>(std::lround((1.0 - value / scale.top) * (h - 1)));
        canvas.fill(x + w, ty, 4, 1, ink);
        // Three rows up centres the seven-row glyphs on the tick.
        canvas.text(x + w + 6, ty - 3, scale.tickText(value), ink);
    }
}

// Labels present in an image, in increasing order.
std::vector<uint8_t> labelsPresent(const FrameImage &image)
{
    // Has 256 entries so that the background label 255 can be marked without a test; the loop that
    // collects the labels stops at 254 and so leaves it out.
    std::array<bool, 256> present{};
    const size_t cells = static_cast<size_t>(image.cols) * static_cast<size_t>(image.rows);
    for (size_t at = 0; at < cells; ++at) {
        present[image.labels[at]] = true;
    }
    std::vector<uint8_t> labels;
    for (int label = 0; label < 255; ++label) {
        if (present[static_cast<size_t>(label)]) {
            labels.push_back(static_cast<uint8_t>(label));
        }
    }
    return labels;
}

std::string formatForce(double value, int decimals)
{
    char text[64];
    // snprintf cuts off text that would not fit the buffer, and the result stays terminated.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// Sizes below 1 are raised to 1, so there is at least one pixel. Pixels are stored row by row,
// three bytes each in the order red, green, blue, which the WebP and PNG writers rely on.
Canvas::Canvas(int width, int height, Rgb background)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3)
{
    for (size_t i = 0; i < pixels_.size(); i += 3) {
        pixels_[i] = background.r;
        pixels_[i + 1] = background.g;
        pixels_[i + 2] = background.b;
    }
}

Rgb Canvas::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return Rgb{};
    }
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
    return Rgb{pixels_[i], pixels_[i + 1], pixels_[i + 2]};
}

// Points outside the canvas are ignored, so the drawing code may run over an edge without
// checking.
void Canvas::set(int x, int y, Rgb colour)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
    pixels_[i] = colour.r;
    pixels_[i + 1] = colour.g;
    pixels_[i + 2] = colour.b;
}

// The rectangle is cut to the canvas before the loops start, so parts outside cost no time. A
// width or height of 0 or less draws nothing.
void Canvas::fill(int x, int y, int w, int h, Rgb colour)
{
    const int x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
    for (int yy = std::max(0, y); yy < y1; ++yy) {
        for (int xx = std::max(0, x); xx < x1; ++xx) {
            set(xx, yy, colour);
        }
    }
}

// Each set bit of a glyph becomes a square of `size` pixels, with x and y giving the top left
// corner of the text. Nothing wraps; text that reaches past the canvas is cut off by fill().
void Canvas::text(int x, int y, std::string_view text, Rgb colour, int size)
{
    for (char c : text) {
        if (const Glyph *glyph = findGlyph(c)) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    // Column 0 tests bit 4, the leftmost pixel, and column 4 tests bit 0.
                    if ((glyph->rows[static_cast<size_t>(row)] >> (4 - col)) & 1) {
                        fill(x + col * size, y + row * size, size, size, colour);
                    }
                }
            }
        }
        // Five columns and one of spacing. This also runs for characters without a glyph, which is
        // how spaces come out as gaps.
        x += 6 * size;
    }
}

// Leaves out the spacing after the last character: three characters at size 2 take 3 * 12 - 2 = 34
// pixels.
int Canvas::textWidth(std::string_view text, int size)
{
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * size - size;
}

Rgb forceColour(double t)
{
    // Anchors of a perceptually ordered map, evenly spaced: lightness rises
    // steadily from dark blue-violet through teal and green to yellow.
    static constexpr Rgb anchors[] = {
        {68, 1, 84},    {71, 44, 122},  {59, 81, 139},  {44, 113, 142}, {33, 144, 141},
        {39, 173, 129}, {92, 200, 99},  {170, 220, 50}, {253, 231, 37},
    };
    constexpr int last = static_cast<int>(std::size(anchors)) - 1;
    // The negated comparison sends NaN to the lowest colour too, before it could reach the
    // conversion to an index.
    if (!(t > 0.0)) {
        return anchors[0];
    }
    if (t >= 1.0) {
        return anchors[last];
    }
    // Nine anchors make eight intervals: t = 0.3 gives position 2.4, which is anchor 2 mixed with
    // 0.4 of anchor 3.
    const double position = t * last;
    // The limit keeps i + 1 inside the table.
    const int i = std::min(static_cast<int>(position), last - 1);
    return mix(anchors[i], anchors[i + 1], position - i);
}

Rgb contactColour(uint8_t label)
{
    static constexpr Rgb palette[] = {
        {230, 57, 70},   {255, 159, 28},  {46, 196, 232},  {214, 76, 212}, {131, 222, 64},
        {255, 221, 51},  {80, 120, 255},  {255, 138, 177}, {0, 191, 160},  {176, 132, 255},
    };
    // Colours repeat after ten labels, so 3 and 13 look alike and only their numbers tell them
    // apart.
    return palette[label % std::size(palette)];
}

Rgb forceGrey(double t)
{
    // Square root lifts weak forces so the edges of a contact stay visible.
    const uint8_t level = channel(25.0 + 205.0 * std::sqrt(std::clamp(t, 0.0, 1.0)));
    return Rgb{level, level, level};
}

std::string ForceScale::tickText(double value) const
{
    return formatForce(value, decimals);
}

ForceScale niceScale(double largest)
{
    ForceScale scale;
    // Zero, negative, infinite and NaN input would break the logarithm below, so the default scale
    // is returned.
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        return scale;
    }
    // The smallest round step that covers the range in at most five steps.
    const double rough = largest / 5.0;
    // The power of ten at or below the rough step, so one of the factors from 1 to 10 reaches it.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10.0 * power;
    // Tried in rising order; the first factor that is large enough gives the smallest step.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    }
    scale.step = step;
    // The tolerance stops a quotient that rounding has pushed just above a whole number from
    // adding an empty step.
    scale.top = std::max(step, std::ceil(largest / step - 1e-9) * step);
    // Makes up for that tolerance when it left the top slightly under the largest value, which
    // must stay on the scale.
    if (scale.top < largest) {
        scale.top += step;
    }
    // Enough digits to tell the ticks apart.
    int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    // One digit more is needed when the step is not a whole number of units in its last decimal:
    // 0.25 starts with one decimal, is 2.5 tenths, and so gets two.
    if (std::fabs(step / std::pow(10.0, -decimals) - std::round(step / std::pow(10.0, -decimals))) > 1e-6) {
        ++decimals;
    }
    scale.decimals = std::min(decimals, 12);
    return scale;
}

// Maps a pixel to the cell under it, shared by both panel kinds so that their pictures line up.
// With 40 cells on 280 pixels, pixel 13 gives 520 / 280, cell 1. The product is formed in a wider
// type against overflow, and `cells` must be at least 1 for the clamp to be valid.
int panelCell(int pixel, int panelSize, int cells)
{
    const long long cell = static_cast<long long>(pixel) * cells / std::max(panelSize, 1);
    return static_cast<int>(std::clamp<long long>(cell, 0, cells - 1));
}

// Places the force panel, scale bar and label panel from left to right, with title and heading
// above and the legend below. For 40 x 20 cells the panels are 280 x 140 and the bar starts at 14
// + 280 + 12 = 306.
FrameLayout frameLayout(int cols, int rows)
{
    constexpr int margin = 14;
    FrameLayout layout;
    panelSize(cols, rows, 260.0, 1024.0, layout.panelWidth, layout.panelHeight);
    layout.forceX = margin;
    // Leaves room for the title in double size, a gap, the panel heading and six more pixels.
    layout.forceY = margin + Canvas::textHeight(2) + 12 + Canvas::textHeight() + 6;
    layout.barX = layout.forceX + layout.panelWidth + 12;
    layout.barY = layout.forceY;
    layout.barWidth = 14;
    // Flat images still get a bar of 120 pixels, so that its tick texts have room.
    layout.barHeight = std::max(layout.panelHeight, 120);
    // Room for tick values of up to eight characters.
    layout.labelX = layout.barX + layout.barWidth + 6 + Canvas::textWidth("00000000") + 16;
    layout.labelY = layout.forceY;
    layout.width = layout.labelX + layout.panelWidth + margin;
    // renderFrame works out the same position again for its legend, so both formulas must change
    // together.
    const int legendY = layout.forceY + std::max(layout.panelHeight, layout.barHeight) + 14;
    layout.height = legendY + 12 + margin;
    return layout;
}

// Takes its positions from frameLayout and the colours from the scale passed in, so frames drawn
// with one scale can be compared. Panels are painted before their boxes.
Canvas renderFrame(const FrameImage &image, const ForceScale &scale, int frameNumber)
{
    const FrameLayout layout = frameLayout(image.cols, image.rows);
    Canvas canvas(layout.width, layout.height, paper);

    // Starts at 0, so an image without positive forces reports a peak of 0.
    float peak = 0.0f;
    const size_t cells = static_cast<size_t>(image.cols) * static_cast<size_t>(image.rows);
    for (size_t at = 0; at < cells; ++at) {
        peak = std::max(peak, image.forces[at]);
    }
    // The peak gets one decimal more than the ticks, as it usually falls between them; 12 is the
    // same limit niceScale uses.
    const std::string title = "FRAME " + std::to_string(frameNumber) + "   PEAK " +
                              formatForce(peak, std::min(scale.decimals + 1, 12));
    canvas.text(14, 14, title, ink, 2);
    // Goes back up by the heading's share of the space that frameLayout reserved above the panel.
    const int headingY = layout.forceY - Canvas::textHeight() - 6;
    canvas.text(layout.forceX, headingY, "FORCE", ink);
    canvas.text(layout.labelX, headingY, "CONTACT LABELS", ink);

    drawForcePanel(canvas, layout.forceX, layout.forceY, layout.panelWidth, layout.panelHeight, image, scale);
    drawBox(canvas, layout.forceX, layout.forceY, layout.panelWidth, layout.panelHeight, frameLine);
    drawScaleBar(canvas, layout.barX, layout.barY, layout.barWidth, layout.barHeight, scale);
    // Numbers are left out on panels narrower than 120 pixels, where they would hide the contacts.
    // Tall, thin images get there: 2 x 100 cells are held to 10 pixels per cell by their height,
    // which makes a panel 20 wide.
    drawLabelPanel(canvas, layout.labelX, layout.labelY, layout.panelWidth, layout.panelHeight, image, scale,
                   layout.panelWidth >= 120);
    drawBox(canvas, layout.labelX, layout.labelY, layout.panelWidth, layout.panelHeight, frameLine);

    // Legend: one swatch per label present.
    int x = layout.forceX;
    const int y = layout.forceY + std::max(layout.panelHeight, layout.barHeight) + 14;
    const std::vector<uint8_t> labels = labelsPresent(image);
    canvas.text(x, y + 2, labels.empty() ? "NO CONTACT" : "CONTACTS:", ink);
    x += Canvas::textWidth("CONTACTS:") + 10;
    for (uint8_t label : labels) {
        // Stops while a swatch and its number still fit and shows dots in place of the remaining
        // labels.
        if (x + 40 > canvas.width()) {
            canvas.text(x, y + 2, "...", ink);
            break;
        }
        canvas.fill(x, y, 11, 11, contactColour(label));
        drawBox(canvas, x, y, 11, 11, ink);
        canvas.text(x + 15, y + 2, std::to_string(label), ink);
        x += 15 + Canvas::textWidth(std::to_string(label)) + 12;
    }
    return canvas;
}

// Each tile holds a caption, a force panel and, six pixels to its right, a label panel; tiles fill
// the rows from left to right. The stored positions are those of the panels, not the tiles, so the
// caption belongs above them.
SheetLayout sheetLayout(int cols, int rows, int count, const ForceScale &scale)
{
    constexpr int margin = 14, gap = 18, captionHeight = 7 + 5;
    SheetLayout layout;
    // Returning early also protects the code below, which divides by the image size and needs a
    // count of at least 1 for its clamp.
    if (count <= 0) {
        layout.width = 2 * margin + Canvas::textWidth("NO FRAMES", 2);
        layout.height = 2 * margin + Canvas::textHeight(2);
        return layout;
    }
    panelSize(cols, rows, 150.0, 220.0, layout.panelWidth, layout.panelHeight);
    const int tileWidth = 2 * layout.panelWidth + 6;
    const int tileHeight = captionHeight + layout.panelHeight;
    // As many tiles as fit in about 1200 pixels, but no more than four or the number of frames.
    // Images of 40 x 20 cells get panels 160 wide and tiles 326 wide, so 1200 / 344 gives 3 per
    // row.
    const int perRow = std::clamp(1200 / (tileWidth + gap), 1, std::min(count, 4));
    // Division rounded up: seven frames at three per row need three rows.
    const int tileRows = (count + perRow - 1) / perRow;
    const int gridX = margin;
    const int gridY = margin + Canvas::textHeight(2) + 14;
    for (int i = 0; i < count; ++i) {
        const int x = gridX + (i % perRow) * (tileWidth + gap);
        const int y = gridY + (i / perRow) * (tileHeight + gap) + captionHeight;
        layout.forcePanels.push_back({x, y});
        layout.labelPanels.push_back({x + layout.panelWidth + 6, y});
    }
    const int gridWidth = perRow * tileWidth + (perRow - 1) * gap;
    const int gridHeight = tileRows * tileHeight + (tileRows - 1) * gap;
    layout.barX = gridX + gridWidth + 20;
    // The 12 pixels above the bar hold its heading, level with the captions of the first row.
    layout.barY = gridY + 12;
    layout.barWidth = 14;
    // The bar follows the height of the grid but stays between 100 and 320 pixels, so it may end
    // above the last row.
    layout.barHeight = std::clamp(gridHeight, 100, 320);
    // The column right of the bar must hold the widest tick text or the heading, whichever is
    // wider.
    layout.width = layout.barX + layout.barWidth + 6 +
                   std::max(tickTextWidth(scale), Canvas::textWidth("FORCE")) + margin;
    layout.height = gridY + std::max(gridHeight, layout.barHeight + 12) + margin;
    return layout;
}

// Panel sizes come from the first image, so the images are expected to share its shape. A frame
// with an entry in `frameScales` is coloured by that scale, the others by the common one.
Canvas renderSheet(const std::vector<FrameImage> &images, const std::vector<int> &frameNumbers,
                   const ForceScale &scale, const std::vector<ForceScale> &frameScales)
{
    constexpr int margin = 14;
    const int count = static_cast<int>(images.size());
    const SheetLayout layout =
        sheetLayout(count > 0 ? images[0].cols : 0, count > 0 ? images[0].rows : 0, count, scale);
    Canvas canvas(layout.width, layout.height, paper);
    if (count == 0) {
        canvas.text(margin, margin, "NO FRAMES", ink, 2);
        return canvas;
    }
    canvas.text(margin, margin, "FORCE AND CONTACT LABELS, " + std::to_string(count) + " FRAMES", ink, 2);
    for (size_t i = 0; i < images.size(); ++i) {
        const auto [fx, fy] = layout.forcePanels[i];
        const auto [lx, ly] = layout.labelPanels[i];
        // A list of numbers that is too short falls back to the position in the sheet.
        const int number = i < frameNumbers.size() ? frameNumbers[i] : static_cast<int>(i);
        const bool own = i < frameScales.size();
        const ForceScale &frameScale = own ? frameScales[i] : scale;
        std::string caption = "FRAME " + std::to_string(number);
        if (own) {
            // The common bar does not give this frame's values, so the caption states the range of
            // its own scale.
            caption += ", FORCE 0 TO " + frameScale.tickText(frameScale.top);
        }
        canvas.text(fx, fy - 12, caption, ink);
        drawForcePanel(canvas, fx, fy, layout.panelWidth, layout.panelHeight, images[i], frameScale);
        drawBox(canvas, fx, fy, layout.panelWidth, layout.panelHeight, frameLine);
        // The small panels of a sheet are drawn without label numbers.
        drawLabelPanel(canvas, lx, ly, layout.panelWidth, layout.panelHeight, images[i], frameScale, false);
        drawBox(canvas, lx, ly, layout.panelWidth, layout.panelHeight, frameLine);
    }
    // With scales per frame the bar is headed as a share of the top, because one colour then
    // stands for different forces in different frames.
    canvas.text(layout.barX, layout.barY - 12, frameScales.empty() ? "FORCE" : "OF TOP", ink);
    drawScaleBar(canvas, layout.barX, layout.barY, layout.barWidth, layout.barHeight, scale);
    return canvas;
}

bool writePng(const Canvas &canvas, const std::string &path, std::string &error)
{
    // libpng's simplified interface wants the structure zeroed, with its version set, before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.width());
    image.height = static_cast<png_uint_32>(canvas.height());
    image.format = PNG_FORMAT_RGB;
    // The row length counts components, three per pixel, with no padding between rows, which
    // matches how Canvas stores them.
    const png_int_32 stride = static_cast<png_int_32>(canvas.width()) * 3;
    if (png_image_write_to_file(&image, path.c_str(), 0, canvas.pixels().data(), stride, nullptr) == 0) {
        // The message lies inside `image`, so it is copied out before the structure is released.
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace tavrel::tools
