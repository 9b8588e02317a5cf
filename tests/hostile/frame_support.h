// Support for the decompression library's hostile tests, through its public
// header only: a handle whose images and frame bytes sit in heap blocks of
// exactly their size (so that AddressSanitizer or valgrind sees any access
// past them), a frame encoder, and random coarse grids.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tavrel_decompress.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kForceSentinelBits = 0x7FC0DEADu;  // a NaN the library never writes
inline constexpr uint8_t kLabelSentinel = 0xA5;              // neither a label nor no contact

inline uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Two force images bit for bit (NaN sentinels and the sign of zero included).
inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline DecompressionDetail detailOf(int cols, int rows, int colScale, int rowScale) {
  DecompressionDetail d{};
  d.numCols = static_cast<uint8_t>(cols);
  d.numRows = static_cast<uint8_t>(rows);
  d.colScale = static_cast<uint8_t>(colScale);
  d.rowScale = static_cast<uint8_t>(rowScale);
  return d;
}

inline std::string describe(const DecompressionDetail& d) {
  return std::to_string(d.numCols) + "x" + std::to_string(d.numRows) + " scales " +
         std::to_string(d.colScale) + "," + std::to_string(d.rowScale);
}

// A copy of `bytes` in a heap block of exactly their length (none for none).
class ExactBytes {
 public:
  explicit ExactBytes(const uint8_t* bytes, size_t n) : n_(n) {
    if (n > 0) {
      p_.reset(new uint8_t[n]);
      std::memcpy(p_.get(), bytes, n);
    }
  }
  explicit ExactBytes(const Bytes& b, size_t n) : ExactBytes(b.data(), n) {}
  explicit ExactBytes(const Bytes& b) : ExactBytes(b.data(), b.size()) {}
  const uint8_t* data() const { return p_.get(); }
  uint16_t size() const { return static_cast<uint16_t>(n_); }

 private:
  size_t n_;
  std::unique_ptr<uint8_t[]> p_;
};

// Which expansion code a handle is configured for.
enum class Path { standard, scalar };

// One handle with exactly sized images.
class Handle {
 public:
  explicit Handle(Path path = Path::standard) : path_(path) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { tavrelFreeDecompressionHandle(&handle); }

  int32_t init(const DecompressionDetail& d, float divisor = 1.0f) {
    handle.forceDivisor = divisor;
    const int32_t r = configured([&] { return tavrelInitDecompressionHandle(&handle, &d); });
    if (r == 0) size(d);
    return r;
  }

  int32_t change(const DecompressionDetail& d) {
    const int32_t r =
        configured([&] { return tavrelDecompressionTriggerDetailChange(&handle, &d); });
    if (r == 0) size(d);
    return r;
  }

  // Fills both images with values the library never writes.
  void poison() {
    float sentinel;
    std::memcpy(&sentinel, &kForceSentinelBits, sizeof sentinel);
    for (size_t i = 0; i < cells; ++i) forces[i] = sentinel;
    if (cells > 0) std::memset(labels.get(), kLabelSentinel, cells);
  }

  int32_t decode(const uint8_t* bytes, uint16_t length, uint8_t mask) {
    DecompressedFrame frame{};
    frame.forceImage = forces.get();
    frame.labelImage = labels.get();
    consumed = -7;
    return tavrelDecompressFrame(&handle, bytes, length, mask, &frame, &consumed);
  }
  int32_t decode(const ExactBytes& b, uint8_t mask) { return decode(b.data(), b.size(), mask); }

  bool forcesUntouched() const {
    for (size_t i = 0; i < cells; ++i) {
      if (bitsOf(forces[i]) != kForceSentinelBits) return false;
    }
    return true;
  }
  bool labelsAre(uint8_t v) const {
    for (size_t i = 0; i < cells; ++i) {
      if (labels[i] != v) return false;
    }
    return true;
  }
  bool forcesAreZero() const {
    for (size_t i = 0; i < cells; ++i) {
      if (bitsOf(forces[i]) != 0) return false;
    }
    return true;
  }
  // Every cell holds a finite force of at least 0 and a label or no contact.
  bool imagesWellFormed() const {
    for (size_t i = 0; i < cells; ++i) {
      if (!(forces[i] >= 0.0f) || !std::isfinite(forces[i])) return false;
      if (labels[i] != noContactLabel && labels[i] > 127) return false;
    }
    return true;
  }

  std::vector<float> forceImage() const { return {forces.get(), forces.get() + cells}; }
  std::vector<uint8_t> labelImage() const { return {labels.get(), labels.get() + cells}; }

  DecompressionHandle handle{};
  int outCols = 0, outRows = 0;
  size_t cells = 0;
  std::unique_ptr<float[]> forces;
  std::unique_ptr<uint8_t[]> labels;
  int32_t consumed = 0;

 private:
  template <typename Call>
  int32_t configured(Call call) {
    // The expansion code is chosen while a handle is configured.
    if (path_ == Path::scalar) setenv("TAVREL_FORCE_SCALAR", "1", 1);
    const int32_t r = call();
    if (path_ == Path::scalar) unsetenv("TAVREL_FORCE_SCALAR");
    return r;
  }

  void size(const DecompressionDetail& d) {
    outCols = (d.numCols - 1) * d.colScale + 1;
    outRows = (d.numRows - 1) * d.rowScale + 1;
    cells = static_cast<size_t>(outCols) * static_cast<size_t>(outRows);
    forces.reset(new float[cells]);
    labels.reset(new uint8_t[cells]);
  }

  Path path_;
};

// A variable-length count: one byte below 128, else two.
inline void putCount(Bytes& out, uint32_t v) {
  if (v < 128) {
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(0x80u | (v & 0x7Fu)));
    out.push_back(static_cast<uint8_t>(v >> 7));
  }
}

// Force section for per-cell codes (0: no force; v > 0: base + v).
inline Bytes encodeForces(const std::vector<uint32_t>& codes, uint32_t base) {
  constexpr uint32_t kMaxCount = 32767;
  Bytes out;
  putCount(out, base);
  size_t i = 0;
  for (;;) {
    size_t zeros = 0;
    while (i + zeros < codes.size() && codes[i + zeros] == 0) ++zeros;
    while (zeros > kMaxCount) {  // a run too long for one count, closed by a switch back
      putCount(out, kMaxCount);
      putCount(out, 0);
      zeros -= kMaxCount;
      i += kMaxCount;
    }
    putCount(out, static_cast<uint32_t>(zeros));
    i += zeros;
    while (i < codes.size() && codes[i] != 0) putCount(out, codes[i++]);
    if (i == codes.size()) return out;
    putCount(out, 0);
  }
}

// Label section for per-cell labels (noContactLabel for background).
inline Bytes encodeLabels(const std::vector<uint8_t>& labels) {
  constexpr size_t kMaxCount = 32767;
  Bytes out;
  size_t i = 0;
  for (;;) {
    size_t background = 0;
    while (i + background < labels.size() && labels[i + background] == noContactLabel) {
      ++background;
    }
    while (background > kMaxCount) {
      putCount(out, kMaxCount);
      putCount(out, 0);
      out.push_back(0x00);  // an empty labelled run, back to background
      background -= kMaxCount;
      i += kMaxCount;
    }
    putCount(out, static_cast<uint32_t>(background));
    i += background;
    if (i == labels.size()) return out;
    for (;;) {
      const uint8_t value = labels[i];
      size_t n = 0;
      while (i + n < labels.size() && labels[i + n] == value && n < kMaxCount) ++n;
      i += n;
      const bool more = i < labels.size() && labels[i] != noContactLabel;
      putCount(out, static_cast<uint32_t>(n));
      out.push_back(static_cast<uint8_t>(value | (more ? 0x80 : 0x00)));
      if (!more) break;
    }
    if (i == labels.size()) return out;
  }
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Random coarse grids: blobs of force, most of them labelled.
struct Grids {
  std::vector<uint32_t> codes;
  std::vector<uint8_t> labels;
  uint32_t base = 0;

  Bytes forceSection() const { return encodeForces(codes, base); }
  Bytes labelSection() const { return encodeLabels(labels); }
  Bytes both() const { return concat(forceSection(), labelSection()); }
};

inline Grids randomGrids(int cols, int rows, std::mt19937& random) {
  Grids g;
  const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  g.codes.assign(cells, 0);
  g.labels.assign(cells, noContactLabel);
  g.base = random() % 3 == 0 ? 0 : random() % 500;
  const int blobs = 1 + static_cast<int>(random() % 4);
  for (int b = 0; b < blobs; ++b) {
    const int cx = static_cast<int>(random() % static_cast<unsigned>(cols));
    const int cy = static_cast<int>(random() % static_cast<unsigned>(rows));
    const int radius = 1 + static_cast<int>(random() % 3);
    const bool labelled = random() % 4 != 0;
    const auto label = static_cast<uint8_t>(random() % 128);
    for (int y = std::max(0, cy - radius); y <= std::min(rows - 1, cy + radius); ++y) {
      for (int x = std::max(0, cx - radius); x <= std::min(cols - 1, cx + radius); ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
        g.codes[i] = 1 + random() % (random() % 8 == 0 ? 32767 : 3000);
        if (labelled) g.labels[i] = label;
      }
    }
  }
  return g;
}

}  // namespace hostile
