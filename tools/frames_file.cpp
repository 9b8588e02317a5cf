// Reading and writing the `.frames` container. See frames_file.h.
#include "frames_file.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tavrel::tools {

namespace {

// The largest length that fits the two length bytes of a frame record.
constexpr size_t maxFrameLength = 65535;

// Closes on every early return; the result of fclose is dropped, so code that must know it closes
// the file itself.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Shared by serializeStream and parseStream, so both directions accept the same headers.
bool headerIsUsable(const StreamHeader &header, std::string &why)
{
    if (header.numCols < 2 || header.numRows < 2) {
        why = "the coarse grid needs at least 2 columns and 2 rows, not " +
              std::to_string(header.numCols) + " x " + std::to_string(header.numRows);
        return false;
    }
    if (header.colScale == 0 || header.rowScale == 0) {
        why = "the scales must be at least 1";
        return false;
    }
    // The finite test turns away infinities and NaN, the comparison zero and negative divisors.
    if (!std::isfinite(header.forceDivisor) || !(header.forceDivisor > 0.0f)) {
        why = "the force divisor must be a finite number above 0";
        return false;
    }
    return true;
}

// On failure `out` is left empty, never holding part of a container.
bool serializeStream(const FrameStream &stream, std::vector<uint8_t> &out, std::string &error)
{
    out.clear();
    if (!headerIsUsable(stream.header, error)) {
        return false;
    }
    out.insert(out.end(), framesMagic, framesMagic + sizeof framesMagic);
    out.push_back(framesVersion);
    out.push_back(stream.header.numCols);
    out.push_back(stream.header.numRows);
    out.push_back(stream.header.colScale);
    out.push_back(stream.header.rowScale);
    // The three reserved bytes bring the divisor to offset 16, where parseStream reads it.
    out.insert(out.end(), 3, 0);
    // The float's bits are written lowest byte first whatever the host's byte order: 1.0f is
    // 0x3F800000 and becomes 00 00 80 3F.
    const uint32_t divisor = std::bit_cast<uint32_t>(stream.header.forceDivisor);
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(divisor >> shift));
    }
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const StreamFrame &frame = stream.frames[i];
        if (frame.bytes.size() > maxFrameLength) {
            error = "frame " + std::to_string(i) + " holds " + std::to_string(frame.bytes.size()) +
                    " bytes, more than 65535";
            out.clear();
            return false;
        }
        out.push_back(frame.contentMask);
        // Low byte first: a length of 300 is stored as 0x2C, 0x01.
        out.push_back(static_cast<uint8_t>(frame.bytes.size() & 0xFFu));
        out.push_back(static_cast<uint8_t>(frame.bytes.size() >> 8));
        out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
    }
    return true;
}

bool parseStream(std::span<const uint8_t> bytes, FrameStream &stream, std::string &error)
{
    // Starts from an empty stream, so nothing from an earlier parse survives a failure.
    stream = FrameStream{};
    // The size test comes first; it also covers the fixed offsets read from the header below.
    if (bytes.size() < framesHeaderBytes ||
        std::memcmp(bytes.data(), framesMagic, sizeof framesMagic) != 0) {
        error = "not a frame stream (no TAVFRAME header)";
        return false;
    }
    if (bytes[8] != framesVersion) {
        error = "frame stream version " + std::to_string(bytes[8]) + " is not supported";
        return false;
    }
    StreamHeader &header = stream.header;
    header.numCols = bytes[9];
    header.numRows = bytes[10];
    header.colScale = bytes[11];
    header.rowScale = bytes[12];
    uint32_t divisor = 0;
    for (int i = 0; i < 4; ++i) {
        divisor |= static_cast<uint32_t>(bytes[16 + static_cast<size_t>(i)]) << (8 * i);
    }
    header.forceDivisor = std::bit_cast<float>(divisor);
    if (!headerIsUsable(header, error)) {
        return false;
    }
    // `at` never passes the end of the input, so the subtractions below cannot wrap around. Input
    // that ends right after the header is a valid stream without frames.
    size_t at = framesHeaderBytes;
    while (at < bytes.size()) {
        const size_t index = stream.frames.size();
        if (bytes.size() - at < frameRecordHeaderBytes) {
            error = "frame " + std::to_string(index) + " is truncated in its record header";
            return false;
        }
        StreamFrame frame;
        frame.contentMask = bytes[at];
        const size_t length = static_cast<size_t>(bytes[at + 1]) | (static_cast<size_t>(bytes[at + 2]) << 8);
        at += frameRecordHeaderBytes;
        // Comparing with what remains, not adding to `at`, needs no care about overflow. A length
        // of 0 passes and gives an empty frame.
        if (bytes.size() - at < length) {
            error = "frame " + std::to_string(index) + " is truncated: " + std::to_string(length) +
                    " bytes announced, " + std::to_string(bytes.size() - at) + " present";
            return false;
        }
        frame.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        stream.frames.push_back(std::move(frame));
    }
    return true;
}

bool readStreamFile(const std::string &path, FrameStream &stream, std::string &error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    while (true) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read means either the end of the file or an error; ferror after the loop tells
        // which.
        if (got < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        error = path + ": read error";
        return false;
    }
    if (!parseStream(bytes, stream, error)) {
        // parseStream knows nothing of files, so the path is put in front of its message here.
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool writeStreamFile(const std::string &path, const FrameStream &stream, std::string &error)
{
    std::vector<uint8_t> bytes;
    // Serialized before the file is opened, because "wb" empties an existing file: a stream that
    // is refused leaves the old file as it was.
    if (!serializeStream(stream, bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // release() hands the file over so that the deleter does not close it a second time. The
    // result matters, since buffered bytes may reach the disk, and fail to, only at the close. It
    // runs even after a short write.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        error = path + ": write error";
        return false;
    }
    return true;
}

}  // namespace tavrel::tools
