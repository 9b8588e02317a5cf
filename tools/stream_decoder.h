// Decodes the frames of a recorded stream with the decompression library,
// into images it owns: a small owner of one library handle.
#pragma once

#include <cstdint>
#include <vector>

#include "frames_file.h"
#include "tavrel_decompress.h"

namespace tavrel::tools {

class StreamDecoder {
public:
    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;
    ~StreamDecoder();

    // Configures the handle for the stream's geometry and divisor and sizes
    // the images. False when the library refuses the geometry.
    bool open(const StreamHeader &header);

    // Decodes one frame into forces() and labels(); the library's result.
    int32_t decode(const StreamFrame &frame, int32_t &bytesConsumed);

    int outCols() const { return outCols_; }
    int outRows() const { return outRows_; }
    const std::vector<float> &forces() const { return forces_; }
    const std::vector<uint8_t> &labels() const { return labels_; }

private:
    DecompressionHandle handle_{};
    int outCols_ = 0;
    int outRows_ = 0;
    std::vector<float> forces_;
    std::vector<uint8_t> labels_;
};

}  // namespace tavrel::tools
