// Animated pictures: frame pictures of equal size collected one after the
// other at a fixed rate and written as one animated WebP file (lossless, so
// thin lines and text stay sharp), through libwebp's animation encoder.
#pragma once

#include <memory>
#include <string>

#include "render.h"

namespace tavrel::tools {

class Animation {
public:
    // Frames of width x height pixels, shown `fps` times a second (1 to 100),
    // looping forever.
    Animation(int width, int height, int fps);
    ~Animation();
    Animation(const Animation &) = delete;
    Animation &operator=(const Animation &) = delete;

    // Adds the next frame; false (with `error` set) when the encoder refuses
    // it or the canvas has another size.
    bool add(const Canvas &canvas, std::string &error);
    int frames() const { return frames_; }
    // Writes the animation to `path`; false with `error` set when it cannot.
    bool write(const std::string &path, std::string &error);

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    int width_, height_, fps_;
    int frames_ = 0;
};

}  // namespace tavrel::tools
