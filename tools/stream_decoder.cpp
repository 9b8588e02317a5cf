// Decoding recorded frames with the library. See stream_decoder.h.
#include "stream_decoder.h"

namespace tavrel::tools {

// Runs recorded frames through one library handle and keeps the result in two image buffers sized
// for the stream. open must succeed before decode, and may be called again because it first frees
// the earlier setup. Each decode writes into the same buffers, so forces() and labels() show the
// latest frame.
StreamDecoder::~StreamDecoder()
{
    tavrelFreeDecompressionHandle(&handle_);
}

bool StreamDecoder::open(const StreamHeader &header)
{
    tavrelFreeDecompressionHandle(&handle_);
    DecompressionDetail detail{};
    detail.numCols = header.numCols;
    detail.numRows = header.numRows;
    detail.colScale = header.colScale;
    detail.rowScale = header.rowScale;
    handle_.forceDivisor = header.forceDivisor;
    if (tavrelInitDecompressionHandle(&handle_, &detail) != 0) {
        tavrelFreeDecompressionHandle(&handle_);
        // Empty images also mark the decoder as closed: decode then returns -1 without touching
        // the freed handle.
        outCols_ = outRows_ = 0;
        forces_.clear();
        labels_.clear();
        return false;
    }
    outCols_ = header.outCols();
    outRows_ = header.outRows();
    const size_t cells = static_cast<size_t>(outCols_) * static_cast<size_t>(outRows_);
    forces_.assign(cells, 0.0f);
    labels_.assign(cells, noContactLabel);
    return true;
}

int32_t StreamDecoder::decode(const StreamFrame &frame, int32_t &bytesConsumed)
{
    bytesConsumed = 0;
    // The length is passed on as uint16_t, where 65536 would wrap to 0.
    if (forces_.empty() || frame.bytes.size() > 65535) {
        return -1;
    }
    DecompressedFrame images{};
    images.forceImage = forces_.data();
    images.labelImage = labels_.data();
    return tavrelDecompressFrame(&handle_, frame.bytes.empty() ? nullptr : frame.bytes.data(),
                                 static_cast<uint16_t>(frame.bytes.size()), frame.contentMask, &images,
                                 &bytesConsumed);
}

}  // namespace tavrel::tools
