// Drives the decompression library through its public header with a script
// taken from the fuzz input:
//
//   bytes 0..5   the detail: two uninterpreted bytes, numCols, numRows,
//                colScale, rowScale
//   then steps, each introduced by one byte (its value modulo 6):
//     0, 1  a frame: content mask (1 byte), length (2 bytes, little-endian,
//           cut to the bytes left), then that many bytes of frame data
//     2     forceDivisor: 4 bytes, an IEEE single as it is
//     3     forceDivisor from a short list of ordinary divisors (1 byte)
//     4     a detail change: 6 detail bytes
//     5     free the handle, call a frame on it (refused), initialise again
//
// Frame data is copied into a heap block of exactly its length and both
// images hold exactly outCols x outRows cells, so that AddressSanitizer sees
// any read or write past them.
//
// Two handles run the same script: one configured for the scalar reference
// expansion, one for the widest vector expansion the processor has. Their
// results and images must agree bit for bit. Each call is also held to the
// library's documented failure behaviour, and every successful frame is cut
// back to the bytes it consumed (it must still succeed, with the same images,
// reading none of the bytes its length claims beyond them) and one byte
// shorter (it must fail).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tavrel_decompress.h"

namespace {

// Larger images would only slow the search down; the hostile tests cover the
// large geometries.
constexpr size_t kMaxCells = size_t{1} << 15;
// Configuring builds the weight tables, which takes milliseconds at the
// largest scales: a few reconfigurations per input are enough.
constexpr int kMaxConfigurations = 4;

constexpr uint32_t kForceSentinelBits = 0x7FC0DEADu;  // a NaN the library never writes
constexpr uint8_t kLabelSentinel = 0xA5;              // neither a label nor noContactLabel

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decompress_fuzzer: %s\n", what);
  std::abort();
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  size_t left() const { return size_ - pos_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
  float f32() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(byte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  DecompressionDetail detail() {
    DecompressionDetail d;
    d.reserved[0] = byte();
    d.reserved[1] = byte();
    d.numCols = byte();
    d.numRows = byte();
    d.colScale = byte();
    d.rowScale = byte();
    return d;
  }
  const uint8_t* take(size_t n) {
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

bool usable(const DecompressionDetail& d) {
  return d.numCols >= 2 && d.numRows >= 2 && d.colScale != 0 && d.rowScale != 0;
}

size_t outputCells(const DecompressionDetail& d) {
  const size_t outCols = static_cast<size_t>(d.numCols - 1) * d.colScale + 1;
  const size_t outRows = static_cast<size_t>(d.numRows - 1) * d.rowScale + 1;
  return outCols * outRows;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Same value bit for bit; any two NaNs count as equal, since the order of
// operands in a sum may choose which NaN payload survives.
bool sameForce(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// One handle with its exactly sized images.
struct Decoder {
  DecompressionHandle handle{};
  bool scalar = false;
  size_t cells = 0;
  std::unique_ptr<float[]> forces;
  std::unique_ptr<uint8_t[]> labels;
  int32_t consumed = 0;

  // Runs `call` with the expansion path of this decoder chosen.
  template <typename Call>
  int32_t configure(Call call) {
    if (scalar) {
      setenv("TAVREL_FORCE_SCALAR", "1", 1);
    } else {
      unsetenv("TAVREL_FORCE_SCALAR");
    }
    const int32_t r = call();
    unsetenv("TAVREL_FORCE_SCALAR");
    return r;
  }

  int32_t init(const DecompressionDetail& d) {
    const int32_t r = configure([&] { return tavrelInitDecompressionHandle(&handle, &d); });
    if (r == 0) size(d);
    return r;
  }

  int32_t change(const DecompressionDetail& d) {
    const int32_t r =
        configure([&] { return tavrelDecompressionTriggerDetailChange(&handle, &d); });
    if (r == 0) size(d);
    return r;
  }

  void size(const DecompressionDetail& d) {
    cells = outputCells(d);
    forces.reset(new float[cells]);
    labels.reset(new uint8_t[cells]);
  }

  void poison() {
    float sentinel;
    std::memcpy(&sentinel, &kForceSentinelBits, sizeof sentinel);
    for (size_t i = 0; i < cells; ++i) forces[i] = sentinel;
    std::memset(labels.get(), kLabelSentinel, cells);
  }

  int32_t decode(const uint8_t* bytes, uint16_t length, uint8_t mask) {
    DecompressedFrame frame{};
    frame.forceImage = forces.get();
    frame.labelImage = labels.get();
    consumed = -1;
    return tavrelDecompressFrame(&handle, bytes, length, mask, &frame, &consumed);
  }

  bool forcesUntouched() const {
    for (size_t i = 0; i < cells; ++i) {
      if (bits(forces[i]) != kForceSentinelBits) return false;
    }
    return true;
  }
  bool forcesAllWritten() const {
    for (size_t i = 0; i < cells; ++i) {
      if (bits(forces[i]) == kForceSentinelBits) return false;
    }
    return true;
  }
  bool labelsAll(uint8_t v) const {
    for (size_t i = 0; i < cells; ++i) {
      if (labels[i] != v) return false;
    }
    return true;
  }
  bool forcesAllZero() const {
    for (size_t i = 0; i < cells; ++i) {
      if (bits(forces[i]) != 0) return false;
    }
    return true;
  }
};

bool sameImages(const Decoder& a, const Decoder& b) {
  if (a.cells != b.cells) return false;
  for (size_t i = 0; i < a.cells; ++i) {
    if (!sameForce(a.forces[i], b.forces[i]) || a.labels[i] != b.labels[i]) return false;
  }
  return true;
}

// What one frame call must leave behind, given its result.
void checkOutcome(const Decoder& d, int32_t result, uint16_t length, uint8_t mask,
                  float divisor) {
  if (result != 0 && result != -1) fail("a frame call returned neither 0 nor -1");
  if (d.consumed < 0 || d.consumed > length) fail("bytesConsumed lies outside the frame");
  const bool forces = (mask & 1) != 0;
  const bool labels = (mask & 2) != 0;
  if (result == -1) {
    if (forces && d.consumed == 0) {
      // The force section failed: nothing of either image is written.
      if (!d.forcesUntouched() || !d.labelsAll(kLabelSentinel)) {
        fail("a failed force section wrote the images");
      }
    } else if (forces) {
      // The label section failed after a good force section.
      if (!labels) fail("a frame without labels failed after its force section");
      if (!d.forcesAllWritten() || !d.labelsAll(kLabelSentinel)) {
        fail("a failed label section did not leave the force image written and labels untouched");
      }
    } else {
      if (!labels || d.consumed != 0) fail("a frame failed without a section to fail in");
      if (!d.forcesAllZero() || !d.labelsAll(noContactLabel)) {
        fail("a failed label-only frame did not leave zero forces and no contact");
      }
    }
    return;
  }
  if (mask & 3) {
    if (d.consumed == 0) fail("a section consumed no bytes");
  } else if (d.consumed != 0) {
    fail("a frame without sections consumed bytes");
  }
  const bool saneDivisor = std::isfinite(divisor) && divisor >= 1e-30f;
  for (size_t i = 0; i < d.cells; ++i) {
    const uint8_t l = d.labels[i];
    if (l != noContactLabel && l > 127) fail("a label cell holds neither a label nor no contact");
    if (!labels && l != noContactLabel) fail("a frame without labels set a label");
    const float f = d.forces[i];
    if (!forces && bits(f) != 0) fail("a frame without forces left a non-zero force");
    if (forces && saneDivisor && divisor > 0 && !(f >= 0.0f)) {
      fail("a positive divisor gave a negative or undefined force");
    }
  }
}

struct Pair {
  Decoder d[2];
  DecompressionDetail detail{};
  float divisor = 1.0f;
  bool live = false;

  Pair() { d[0].scalar = true; }
  ~Pair() {
    for (Decoder& x : d) tavrelFreeDecompressionHandle(&x.handle);
  }

  // Initialises both handles; false when the detail is refused or too big.
  bool init(const DecompressionDetail& wanted) {
    if (usable(wanted) && outputCells(wanted) > kMaxCells) return false;
    for (Decoder& x : d) {
      x.handle.forceDivisor = divisor;
      const int32_t r = x.init(wanted);
      if (r != (usable(wanted) ? 0 : -1)) fail("init accepted a bad detail or refused a good one");
      if (r != 0 && x.handle.state != nullptr) fail("a refused init attached a state");
    }
    detail = wanted;
    live = usable(wanted);
    return live;
  }

  void change(const DecompressionDetail& wanted) {
    if (usable(wanted) && outputCells(wanted) > kMaxCells) return;
    for (Decoder& x : d) {
      const int32_t r = x.change(wanted);
      if (r != (usable(wanted) ? 0 : -1)) {
        fail("a detail change accepted a bad detail or refused a good one");
      }
    }
    if (usable(wanted)) detail = wanted;
  }

  void setDivisor(float f) {
    divisor = f;
    for (Decoder& x : d) x.handle.forceDivisor = f;
  }

  void frame(const uint8_t* bytes, uint16_t length, uint8_t mask) {
    int32_t r[2];
    for (int i = 0; i < 2; ++i) {
      d[i].poison();
      r[i] = d[i].decode(bytes, length, mask);
      checkOutcome(d[i], r[i], length, mask, divisor);
    }
    if (r[0] != r[1] || d[0].consumed != d[1].consumed) {
      fail("the scalar and vector handles disagree on a frame's result");
    }
    if (!sameImages(d[0], d[1])) fail("the scalar and vector images differ");
    if (r[0] != 0 || d[0].consumed == 0) return;

    // Cut back to the bytes consumed, and one shorter. The short frame
    // fails after decoding a prefix of the same cells; the exact one then
    // decodes them all again, leaving the grids as the full frame did. The
    // exact one is given a length up to 64 bytes longer than its block:
    // nothing after the last section may be read, whatever the length says.
    const auto used = static_cast<uint16_t>(d[0].consumed);
    const auto claimed = static_cast<uint16_t>(used + std::min(64, 65535 - used));
    std::vector<float> forces(d[0].forces.get(), d[0].forces.get() + d[0].cells);
    std::vector<uint8_t> labels(d[0].labels.get(), d[0].labels.get() + d[0].cells);
    for (Decoder& x : d) {
      std::unique_ptr<uint8_t[]> shorter(new uint8_t[used - 1u]);
      if (used > 1) std::memcpy(shorter.get(), bytes, used - 1u);
      x.poison();
      if (x.decode(used > 1 ? shorter.get() : nullptr, static_cast<uint16_t>(used - 1), mask) != -1) {
        fail("a frame one byte short of what it consumed succeeded");
      }
      std::unique_ptr<uint8_t[]> exact(new uint8_t[used]);
      std::memcpy(exact.get(), bytes, used);
      x.poison();
      if (x.decode(exact.get(), claimed, mask) != 0 || x.consumed != used) {
        fail("a frame cut to the bytes it consumed did not decode the same way");
      }
      for (size_t i = 0; i < x.cells; ++i) {
        if (!sameForce(x.forces[i], forces[i]) || x.labels[i] != labels[i]) {
          fail("a frame cut to the bytes it consumed gave other images");
        }
      }
    }
  }

  void freeAndRefuse() {
    for (Decoder& x : d) {
      tavrelFreeDecompressionHandle(&x.handle);
      if (x.handle.state != nullptr) fail("free left a state attached");
      if (tavrelFreeDecompressionHandle(&x.handle) != 0) fail("a second free failed");
      x.poison();
      if (x.decode(nullptr, 0, 3) != -1 || x.consumed != 0) fail("a freed handle decoded a frame");
      if (!x.forcesUntouched() || !x.labelsAll(kLabelSentinel)) {
        fail("a refused frame call wrote the images");
      }
      if (tavrelDecompressionTriggerDetailChange(&x.handle, &detail) != -1) {
        fail("a detail change on a freed handle succeeded");
      }
    }
  }
};

constexpr float kDivisors[] = {1.0f, 2.0f, 64.0f, 4095.0f, 0.5f, 1e-3f, 3.0f, 1e6f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Script script(data, size);
  Pair pair;
  if (!pair.init(script.detail())) return 0;
  int configurations = 1;

  while (!script.done()) {
    switch (script.byte() % 6) {
      case 0:
      case 1: {
        const uint8_t mask = script.byte();
        uint16_t length = script.u16();
        if (length > script.left()) length = static_cast<uint16_t>(script.left());
        const uint8_t* src = script.take(length);
        std::unique_ptr<uint8_t[]> bytes(length ? new uint8_t[length] : nullptr);
        if (length) std::memcpy(bytes.get(), src, length);
        pair.frame(bytes.get(), length, mask);
        break;
      }
      case 2:
        pair.setDivisor(script.f32());
        break;
      case 3:
        pair.setDivisor(kDivisors[script.byte() % (sizeof kDivisors / sizeof kDivisors[0])]);
        break;
      case 4: {
        const DecompressionDetail next = script.detail();
        if (configurations++ < kMaxConfigurations) pair.change(next);
        break;
      }
      case 5:
        if (configurations++ < kMaxConfigurations) {
          pair.freeAndRefuse();
          if (!pair.init(pair.detail)) return 0;
        }
        break;
    }
  }
  return 0;
}
