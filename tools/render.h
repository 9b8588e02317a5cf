// Pictures of decoded frames: the force image in a perceptual colour map
// (dark blue-violet for no force through green to yellow for the largest)
// with a scale bar, and the label image as one colour per contact, tinted and
// outlined over the forces in grey. One picture per frame, or a contact sheet
// of several frames with one shared scale bar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::tools {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

// An RGB picture, 8 bits per channel, row-major.
class Canvas {
public:
    Canvas(int width, int height, Rgb background);
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t> &pixels() const { return pixels_; }
    Rgb at(int x, int y) const;
    // Drawing outside the canvas is clipped.
    void set(int x, int y, Rgb colour);
    void fill(int x, int y, int w, int h, Rgb colour);
    // Text in a 5 x 7 pixel font, each font pixel drawn as size x size;
    // letters are shown in upper case, unknown characters as blanks.
    void text(int x, int y, std::string_view text, Rgb colour, int size = 1);
    static int textWidth(std::string_view text, int size = 1);
    static int textHeight(int size = 1) { return 7 * size; }

private:
    int width_, height_;
    std::vector<uint8_t> pixels_;
};

// The colour map: t = 0 (no force) to 1 (top of the scale), clamped.
Rgb forceColour(double t);
// The colour of a contact label (0 to 127); neighbouring labels differ.
Rgb contactColour(uint8_t label);
// Grey level of the forces under the label colours.
Rgb forceGrey(double t);

// The force range the colours cover: 0 to `top`, with tick marks at
// multiples of `step` (1, 2, 2.5 or 5 times a power of ten).
struct ForceScale {
    double top = 1.0;
    double step = 0.25;
    int decimals = 2;  // digits after the point in tick labels
    std::string tickText(double value) const;
};
// A scale whose top is the smallest multiple of a round step at or above
// `largest`, with three to six ticks; 0 to 1 when `largest` is not above 0.
ForceScale niceScale(double largest);

// One decoded frame at output resolution.
struct FrameImage {
    int cols = 0;
    int rows = 0;
    const float *forces = nullptr;   // cols x rows
    const uint8_t *labels = nullptr; // cols x rows
};

// Where things sit in a frame picture.
struct FrameLayout {
    int width = 0, height = 0;
    int panelWidth = 0, panelHeight = 0;  // each of the two panels
    int forceX = 0, forceY = 0;           // top left of the force panel
    int labelX = 0, labelY = 0;           // top left of the label panel
    int barX = 0, barY = 0, barWidth = 0, barHeight = 0;
};
// Panels show every output cell as a square of whole pixels, at least 260
// pixels wide where that fits in 1024, and shrink images larger than 1024
// cells in either direction.
FrameLayout frameLayout(int cols, int rows);

// The output cell a panel pixel shows (nearest neighbour).
int panelCell(int pixel, int panelSize, int cells);

// A picture of one frame: title, force panel with scale bar, label panel and
// a legend of the labels present.
Canvas renderFrame(const FrameImage &image, const ForceScale &scale, int frameNumber);

// Where things sit in a contact sheet: one force panel and one label panel
// per frame, side by side under the frame number, up to four frames a row.
struct SheetLayout {
    int width = 0, height = 0;
    int panelWidth = 0, panelHeight = 0;
    std::vector<std::pair<int, int>> forcePanels;  // top left of each, in frame order
    std::vector<std::pair<int, int>> labelPanels;
    int barX = 0, barY = 0, barWidth = 0, barHeight = 0;
};
SheetLayout sheetLayout(int cols, int rows, int count, const ForceScale &scale);

// A contact sheet of frames of equal size, laid out by sheetLayout, with one
// scale bar. With `frameScales` (one per image), each frame is coloured on
// its own scale, whose top its caption tells, and the bar shows the share
// of that top (give `scale` as 0 to 1 then).
Canvas renderSheet(const std::vector<FrameImage> &images, const std::vector<int> &frameNumbers,
                   const ForceScale &scale, const std::vector<ForceScale> &frameScales = {});

// Writes a canvas as an 8-bit RGB PNG file.
bool writePng(const Canvas &canvas, const std::string &path, std::string &error);

}  // namespace tavrel::tools
