// Test support for the tools: an independent decoder of the compressed
// format down to the coarse grids, a deliberately plain encoder that shares
// nothing with the real one, a scratch directory, and running a command.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tavrel_encoder.h"

namespace tools_test {

using tavrel::tools::Bytes;
using tavrel::tools::CoarseFrame;

// Reads one count at `at`; false when it runs past the end.
inline bool readCount(const Bytes &bytes, size_t &at, uint32_t &value)
{
    if (at >= bytes.size()) {
        return false;
    }
    const uint8_t first = bytes[at++];
    if ((first & 0x80) == 0) {
        value = first;
        return true;
    }
    if (at >= bytes.size()) {
        return false;
    }
    value = (static_cast<uint32_t>(bytes[at++]) << 7) | (first & 0x7Fu);
    return true;
}

// The coarse grids a frame carries, read straight from the wire format:
// force codes as base + count, labels with bit 7 stripped. nullopt when a
// section is malformed. `consumed` receives the bytes both sections take.
inline std::optional<CoarseFrame> decodeCoarse(const Bytes &bytes, int cols, int rows, uint8_t mask,
                                               size_t &consumed)
{
    CoarseFrame frame(cols, rows);
    const size_t cells = frame.cells();
    size_t at = 0;
    if (mask & 1) {
        uint32_t base = 0;
        if (at < bytes.size() && !readCount(bytes, at, base)) {
            return std::nullopt;
        }
        size_t cell = 0;
        bool zeroRun = true;
        while (cell < cells) {
            uint32_t count = 0;
            if (!readCount(bytes, at, count)) {
                return std::nullopt;
            }
            if (zeroRun) {
                if (cell + count > cells) {
                    return std::nullopt;
                }
                cell += count;  // already zero
                zeroRun = false;
            } else if (count == 0) {
                zeroRun = true;
            } else {
                frame.forces[cell++] = static_cast<uint16_t>(base + count);
            }
        }
    }
    if (mask & 2) {
        size_t cell = 0;
        bool background = true;
        while (cell < cells) {
            uint32_t count = 0;
            if (!readCount(bytes, at, count) || cell + count > cells) {
                return std::nullopt;
            }
            if (background) {
                cell += count;
                background = false;
                continue;
            }
            if (at >= bytes.size()) {
                return std::nullopt;
            }
            const uint8_t label = bytes[at++];
            for (uint32_t i = 0; i < count; ++i) {
                frame.labels[cell++] = label & 0x7F;
            }
            background = (label & 0x80) == 0;
        }
    }
    consumed = at;
    return frame;
}

// Appends a count always in its two-byte form (accepted for any value).
inline void putLongCount(Bytes &out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(0x80u | (value & 0x7Fu)));
    out.push_back(static_cast<uint8_t>(value >> 7));
}

// A plain encoding of the same grids: every cell on its own, every count in
// two bytes, base `base` (codes must lie in base + 1 .. base + 32767).
inline Bytes plainEncoding(const CoarseFrame &frame, uint32_t base, uint8_t mask)
{
    Bytes out;
    const size_t cells = frame.cells();
    if (mask & 1) {
        putLongCount(out, base);
        for (size_t i = 0; i < cells; ++i) {
            // Each cell starts in zero-run mode.
            if (frame.forces[i] == 0) {
                putLongCount(out, 1);
            } else {
                putLongCount(out, 0);
                putLongCount(out, frame.forces[i] - base);
            }
            if (i + 1 < cells) {
                putLongCount(out, 0);  // back to zero-run mode
            }
        }
    }
    if (mask & 2) {
        for (size_t i = 0; i < cells; ++i) {
            // Each cell starts in background mode.
            if (frame.labels[i] == 255) {
                putLongCount(out, 1);
                if (i + 1 < cells) {
                    putLongCount(out, 0);
                    out.push_back(0x00);  // empty labelled run, back to background
                }
            } else {
                putLongCount(out, 0);
                putLongCount(out, 1);
                out.push_back(frame.labels[i]);
            }
        }
    }
    return out;
}

// A fresh directory under the system's temporary directory, removed again.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-tools-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a scratch directory";
        }
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line, with its output captured.
inline CommandResult run(const std::string &command)
{
    CommandResult result;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace tools_test
