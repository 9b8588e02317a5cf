/*
 * Turns equally sized canvases into one looping lossless WebP file through libwebp's animation
 * encoder. The constructor sets up the encoder and its settings, add() hands over one canvas at a
 * time, and write() ends the stream, assembles it in memory and saves it. The frame counter ties
 * these together, since each timestamp is computed from it. A failed setup leaves the encoder
 * pointer null, which add() and write() check first and report as an error.
 */
#include "animation.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>

namespace tavrel::tools {

struct Animation::Encoder {
    WebPAnimEncoder *encoder = nullptr;
    WebPConfig config{};
    // The pointer stays null when setup failed, hence the test.
    ~Encoder()
    {
        if (encoder != nullptr) {
            WebPAnimEncoderDelete(encoder);
        }
    }
};

Animation::Animation(int width, int height, int fps)
    : encoder_(std::make_unique<Encoder>()), width_(width), height_(height), fps_(fps)
{
    WebPAnimEncoderOptions options;
    if (WebPAnimEncoderOptionsInit(&options) != 0) {
        options.anim_params.loop_count = 0;  // forever
        // Every frame is a key frame of its own: no frame is dropped or
        // merged with the one before it.
        options.allow_mixed = 0;
        encoder_->encoder = WebPAnimEncoderNew(width, height, &options);
    }
    if (WebPConfigInit(&encoder_->config) != 0) {
        // The fastest lossless effort: frame pictures are flat colours.
        WebPConfigLosslessPreset(&encoder_->config, 0);
    }
}

// Defined here because the unique_ptr needs the complete Encoder type to delete it.
Animation::~Animation() = default;

namespace {

int timestamp(int frame, int fps)
{
    // Working from the frame number keeps rounding from adding up: at 30 fps frames 1, 2 and 3
    // start at 33, 66 and 100 ms. The wider type keeps the product from overflowing.
    return static_cast<int>(static_cast<long long>(frame) * 1000 / fps);
}

}  // namespace

bool Animation::add(const Canvas &canvas, std::string &error)
{
    if (encoder_->encoder == nullptr) {
        error = "the animation encoder cannot be set up";
        return false;
    }
    if (canvas.width() != width_ || canvas.height() != height_) {
        error = "animation frames must all be " + std::to_string(width_) + " x " + std::to_string(height_);
        return false;
    }
    WebPPicture picture;
    if (WebPPictureInit(&picture) == 0) {
        error = "the animation encoder cannot be set up";
        return false;
    }
    picture.use_argb = 1;
    picture.width = width_;
    picture.height = height_;
    bool ok = WebPPictureImportRGB(&picture, canvas.pixels().data(), width_ * 3) != 0;
    ok = ok && WebPAnimEncoderAdd(encoder_->encoder, &picture, timestamp(frames_, fps_), &encoder_->config) != 0;
    if (!ok) {
        const char *why = WebPAnimEncoderGetError(encoder_->encoder);
        error = std::string("cannot add frame to the animation: ") + (why != nullptr ? why : "out of memory");
    }
    WebPPictureFree(&picture);
    // A refused frame does not advance the timeline, so the next one takes its timestamp.
    frames_ += ok ? 1 : 0;
    return ok;
}

bool Animation::write(const std::string &path, std::string &error)
{
    if (encoder_->encoder == nullptr) {
        error = "the animation encoder cannot be set up";
        return false;
    }
    WebPData data;
    WebPDataInit(&data);
    // The null picture marks the end and gives the last frame its duration: three frames at 10 fps
    // end at 300 ms.
    const bool assembled = WebPAnimEncoderAdd(encoder_->encoder, nullptr, timestamp(frames_, fps_), nullptr) != 0 &&
                           WebPAnimEncoderAssemble(encoder_->encoder, &data) != 0;
    if (!assembled) {
        error = path + ": cannot assemble the animation";
        WebPDataClear(&data);
        return false;
    }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(data.bytes, 1, data.size, file) == data.size;
    if (file != nullptr) {
        // fclose comes first in the condition so that the file is closed even after a short write.
        written = std::fclose(file) == 0 && written;
    }
    WebPDataClear(&data);
    if (!written) {
        error = path + ": cannot write the animation";
    }
    return written;
}

}  // namespace tavrel::tools
