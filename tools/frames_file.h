// The `.frames` container: a recorded stream of compressed frames from one
// touch device, with the geometry and force divisor needed to decode it.
// tools/README.md documents the byte layout:
//
//   header, 20 bytes: the magic "TAVFRAME", a version byte (1), the detail
//   bytes numCols, numRows, colScale, rowScale, three reserved bytes (0),
//   forceDivisor as a little-endian IEEE single;
//   then, until the end of the file, one record per frame: contentMask (1
//   byte), length (2 bytes, little-endian), then `length` compressed bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrel::tools {

inline constexpr char framesMagic[8] = {'T', 'A', 'V', 'F', 'R', 'A', 'M', 'E'};
inline constexpr uint8_t framesVersion = 1;
inline constexpr size_t framesHeaderBytes = 20;
inline constexpr size_t frameRecordHeaderBytes = 3;

// Geometry and scaling of a stream, as the device reports them.
struct StreamHeader {
    uint8_t numCols = 0;
    uint8_t numRows = 0;
    uint8_t colScale = 0;
    uint8_t rowScale = 0;
    float forceDivisor = 1.0f;

    int outCols() const { return (numCols - 1) * colScale + 1; }
    int outRows() const { return (numRows - 1) * rowScale + 1; }
};

struct StreamFrame {
    uint8_t contentMask = 0;
    std::vector<uint8_t> bytes;  // at most 65535
};

struct FrameStream {
    StreamHeader header;
    std::vector<StreamFrame> frames;
};

// Whether a header describes a stream the library can decode: at least two
// coarse columns and rows, scales of at least 1, and a finite positive
// divisor. `why` receives the reason when not.
bool headerIsUsable(const StreamHeader &header, std::string &why);

// The container's bytes. False (with `error` set) when the header is not
// usable or a frame is longer than 65535 bytes.
bool serializeStream(const FrameStream &stream, std::vector<uint8_t> &out, std::string &error);

// Parses a whole container held in memory. False, with `error` set, for a
// wrong magic or version, an unusable header or a truncated record; `stream`
// then holds the frames read before the fault.
bool parseStream(std::span<const uint8_t> bytes, FrameStream &stream, std::string &error);

// The same for files. Errors name the file.
bool readStreamFile(const std::string &path, FrameStream &stream, std::string &error);
bool writeStreamFile(const std::string &path, const FrameStream &stream, std::string &error);

}  // namespace tavrel::tools
