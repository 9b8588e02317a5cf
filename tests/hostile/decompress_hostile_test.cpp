// Hostile use of the decompression library through its public header: every
// scale on small grids and the largest images, random bytes of every length,
// frames that run out at their last byte, counts that overshoot, sections
// cut at every byte, label-only frames on fresh handles, and detail changes
// between frames. Frame bytes and images sit in heap blocks of exactly their
// size, so the sanitizer build and valgrind see any access past them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame_support.h"

namespace hostile {
namespace {

// What the images hold after a failed frame call, as documented: a failed
// force section writes nothing; a failed label section comes after the
// frame's forces were written (or zeros and no contact without forces) and
// leaves the label image untouched when there was a force section.
void expectFailureLeftImagesAsDocumented(const Handle& h, uint8_t mask, int32_t forceLength,
                                         const std::vector<float>* forcesOfTheFrame) {
  const bool forces = (mask & 1) != 0;
  if (forces && h.consumed == 0) {
    EXPECT_TRUE(h.forcesUntouched());
    EXPECT_TRUE(h.labelsAre(kLabelSentinel));
    return;
  }
  ASSERT_NE(mask & 2, 0) << "only a label section fails after the forces";
  if (forces) {
    EXPECT_EQ(h.consumed, forceLength);
    EXPECT_TRUE(h.labelsAre(kLabelSentinel));
    if (forcesOfTheFrame != nullptr) {
      EXPECT_TRUE(sameBits(h.forceImage(), *forcesOfTheFrame));
    }
  } else {
    EXPECT_EQ(h.consumed, 0);
    EXPECT_TRUE(h.forcesAreZero());
    EXPECT_TRUE(h.labelsAre(noContactLabel));
  }
}

// The coarse grids of `g`, transposed: rows become columns.
Grids transposed(const Grids& g, int cols, int rows) {
  Grids t = g;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const size_t from = static_cast<size_t>(y * cols + x), to = static_cast<size_t>(x * rows + y);
      t.codes[to] = g.codes[from];
      t.labels[to] = g.labels[from];
    }
  }
  return t;
}

// One geometry, three ways: the standard expansion, the scalar reference
// (bit for bit the same), and the transposed geometry with transposed grids,
// whose force image is the transpose up to rounding (the two axes are
// interpolated in the other order).
void checkGeometry(const DecompressionDetail& d, std::mt19937& random) {
  SCOPED_TRACE(describe(d));
  const float kDivisor = 4095.0f;
  const Grids grids = randomGrids(d.numCols, d.numRows, random);
  const ExactBytes frame(grids.both());

  Handle standard, scalar(Path::scalar), flipped;
  ASSERT_EQ(standard.init(d, kDivisor), 0);
  ASSERT_EQ(scalar.init(d, kDivisor), 0);
  const DecompressionDetail t = detailOf(d.numRows, d.numCols, d.rowScale, d.colScale);
  ASSERT_EQ(flipped.init(t, kDivisor), 0);
  ASSERT_EQ(standard.cells, flipped.cells);

  for (Handle* h : {&standard, &scalar}) {
    h->poison();
    ASSERT_EQ(h->decode(frame, 3), 0);
    ASSERT_EQ(h->consumed, frame.size());
    ASSERT_TRUE(h->imagesWellFormed()) << "a cell was not written or holds no valid value";
  }
  ASSERT_TRUE(sameBits(standard.forceImage(), scalar.forceImage()));
  ASSERT_TRUE(standard.labelImage() == scalar.labelImage());

  const ExactBytes flippedFrame(transposed(grids, d.numCols, d.numRows).both());
  flipped.poison();
  ASSERT_EQ(flipped.decode(flippedFrame, 3), 0);
  for (int r = 0; r < standard.outRows; ++r) {
    for (int c = 0; c < standard.outCols; ++c) {
      const float a = standard.forces[static_cast<size_t>(r * standard.outCols + c)];
      const float b = flipped.forces[static_cast<size_t>(c * flipped.outCols + r)];
      ASSERT_NEAR(a, b, 1e-5f * std::max(1.0f, std::fabs(a))) << "at row " << r << " column " << c;
    }
  }
}

TEST(HostileGeometry, EveryScaleFromOneTo255OnSmallGrids) {
  std::mt19937 random(255);
  for (int s = 1; s <= 255; ++s) {
    // The column scale sweeps here, the row scale in the transposed run.
    ASSERT_NO_FATAL_FAILURE(checkGeometry(detailOf(3, 2, s, 1 + s % 7), random));
  }
  for (int s = 1; s <= 255; s += 17) {
    ASSERT_NO_FATAL_FAILURE(checkGeometry(detailOf(2, 2, s, 256 - s), random));
  }
}

TEST(HostileGeometry, EveryGridSizeFromTwoUp) {
  std::mt19937 random(2);
  for (int n = 2; n <= 255; ++n) {
    ASSERT_NO_FATAL_FAILURE(checkGeometry(detailOf(n, 2 + n % 3, 1 + n % 4, 1 + n % 3), random));
  }
}

TEST(HostileGeometry, TheLargestImagesAreWrittenWholeAndAlike) {
  const std::vector<DecompressionDetail> details = {
      detailOf(255, 255, 1, 1), detailOf(2, 2, 255, 255),   detailOf(255, 2, 255, 2),
      detailOf(2, 255, 3, 255), detailOf(255, 255, 4, 3), detailOf(12, 12, 255, 255),
  };
  std::mt19937 random(7);
  for (const auto& d : details) {
    SCOPED_TRACE(describe(d));
    const ExactBytes frame(randomGrids(d.numCols, d.numRows, random).both());
    Handle standard, scalar(Path::scalar);
    ASSERT_EQ(standard.init(d, 64.0f), 0);
    ASSERT_EQ(scalar.init(d, 64.0f), 0);
    for (Handle* h : {&standard, &scalar}) {
      h->poison();
      ASSERT_EQ(h->decode(frame, 3), 0);
      EXPECT_EQ(h->consumed, frame.size());
      EXPECT_TRUE(h->imagesWellFormed());
    }
    EXPECT_TRUE(sameBits(standard.forceImage(), scalar.forceImage()));
    EXPECT_TRUE(standard.labelImage() == scalar.labelImage());
  }
}

TEST(HostileGeometry, UnusableDetailsAreRefusedWithoutState) {
  const std::vector<DecompressionDetail> refused = {
      detailOf(0, 0, 0, 0), detailOf(1, 5, 1, 1), detailOf(5, 1, 1, 1),
      detailOf(2, 2, 0, 1), detailOf(2, 2, 1, 0), detailOf(255, 255, 0, 255),
  };
  for (const auto& d : refused) {
    SCOPED_TRACE(describe(d));
    DecompressionHandle h{};
    h.forceDivisor = 1.0f;
    EXPECT_EQ(tavrelInitDecompressionHandle(&h, &d), -1);
    EXPECT_EQ(h.state, nullptr);
    // A working handle refuses the change and goes on as before.
    Handle working;
    ASSERT_EQ(working.init(detailOf(3, 3, 2, 2)), 0);
    EXPECT_EQ(working.change(d), -1);
    const ExactBytes frame(encodeForces(std::vector<uint32_t>(9, 5), 0));
    working.poison();
    EXPECT_EQ(working.decode(frame, 1), 0);
    EXPECT_EQ(working.cells, 25u);
    EXPECT_TRUE(working.imagesWellFormed());
  }
}

// ---------------------------------------------------------------------------
// Arbitrary bytes.

TEST(HostileFrames, RandomBytesOfEveryLengthStayInsideTheFrame) {
  constexpr size_t kMax = 65535;
  std::mt19937 random(65535);
  // Random bytes, and bytes of the two-byte count form that ask for long runs.
  Bytes noise(kMax), longCounts(kMax);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  for (size_t i = 0; i < kMax; ++i) longCounts[i] = static_cast<uint8_t>(i % 2 == 0 ? 0x80 | (random() % 128) : random() % 3);
  // Every length on the small grids; every seventh on the larger one, whose
  // images take longer to check.
  struct Case {
    DecompressionDetail detail;
    size_t step;
  };
  const std::vector<Case> cases = {{detailOf(2, 2, 1, 1), 1}, {detailOf(10, 8, 4, 3), 1},
                                   {detailOf(64, 48, 1, 1), 7}};
  for (const auto& [d, step] : cases) {
    SCOPED_TRACE(describe(d));
    Handle h;
    ASSERT_EQ(h.init(d, 3.0f), 0);
    for (const Bytes* source : {&noise, &longCounts}) {
      // The frame ends where the heap block ends: every length is a tail.
      const ExactBytes block(*source);
      size_t accepted = 0;
      for (size_t length = 0; length <= kMax; length += step) {
        const auto mask = static_cast<uint8_t>(length % 4);
        h.poison();
        const int32_t r =
            h.decode(block.data() + (kMax - length), static_cast<uint16_t>(length), mask);
        ASSERT_TRUE(r == 0 || r == -1);
        ASSERT_GE(h.consumed, 0);
        ASSERT_LE(h.consumed, static_cast<int32_t>(length));
        if (r == 0) {
          ++accepted;
          ASSERT_TRUE(h.imagesWellFormed()) << "length " << length;
        } else {
          ASSERT_NO_FATAL_FAILURE(expectFailureLeftImagesAsDocumented(h, mask, h.consumed, nullptr))
              << "length " << length;
        }
      }
      EXPECT_GT(accepted, 0u);
    }
  }
}

// Frames whose section needs more bytes than the frame has: the decoder reads
// up to the last byte and stops there, at every length.
TEST(HostileFrames, FramesThatRunOutAtTheirLastByte) {
  const DecompressionDetail d = detailOf(255, 255, 1, 1);
  const size_t cells = 255 * 255;
  // Forces: a base, an empty zero run, then one value byte per cell.
  Bytes forces = {0x00, 0x00};
  forces.insert(forces.end(), cells, 0x01);
  ASSERT_EQ(forces.size(), 65027u);
  // Labels: an empty background run, then runs of one labelled cell that
  // stay labelled: two bytes per cell, more than a frame can hold.
  Bytes labels = {0x00};
  while (labels.size() < 65535) labels.insert(labels.end(), {0x01, 0x85});

  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 700; ++n) lengths.push_back(n);
  for (size_t n = 701; n < 64900; n += 97) lengths.push_back(n);
  for (size_t n = 64900; n <= 65535; ++n) lengths.push_back(n);

  Handle h;
  ASSERT_EQ(h.init(d), 0);
  for (const size_t n : lengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    const ExactBytes forceFrame(forces, std::min(n, forces.size()));
    h.poison();
    if (n < forces.size()) {
      ASSERT_EQ(h.decode(forceFrame, 1), -1);
      ASSERT_EQ(h.consumed, 0);
      ASSERT_TRUE(h.forcesUntouched());
    } else {
      ASSERT_EQ(h.decode(forceFrame, 1), 0);
      ASSERT_EQ(h.consumed, 65027);
    }
    const ExactBytes labelFrame(labels, n);
    h.poison();
    ASSERT_EQ(h.decode(labelFrame, 2), -1);
    ASSERT_EQ(h.consumed, 0);
    ASSERT_TRUE(h.forcesAreZero());
    ASSERT_TRUE(h.labelsAre(noContactLabel));
  }
  // Both sections: the forces fit, the labels run out at the frame's end.
  const Bytes both = concat(forces, labels);
  const ExactBytes frame(both, 65535);
  h.poison();
  ASSERT_EQ(h.decode(frame, 3), -1);
  EXPECT_EQ(h.consumed, 65027);
  EXPECT_FALSE(h.forcesUntouched());
  EXPECT_TRUE(h.labelsAre(kLabelSentinel));
}

struct Overshoot {
  const char* name;
  int cols, rows;
  uint8_t mask;
  Bytes bytes;
  int32_t result;
  int32_t consumed;  // bytes counted; for a failure, what is reported
};

TEST(HostileFrames, CountsThatOvershootTheGridFail) {
  const std::vector<Overshoot> cases = {
      {"zero run of 5 on 4 cells", 2, 2, 1, {0x00, 0x05}, -1, 0},
      {"zero run of 4 with 2 cells left", 2, 2, 1, {0x00, 0x01, 0x07, 0x00, 0x04}, -1, 0},
      {"largest two-byte zero run", 2, 2, 1, {0x00, 0xFF, 0xFF}, -1, 0},
      {"two-byte zero run of 128 on 9 cells", 3, 3, 1, {0x00, 0x80, 0x01}, -1, 0},
      {"long form of 4 lands exactly", 2, 2, 1, {0x00, 0x84, 0x00}, 0, 3},
      {"four values land exactly, the rest is not read", 2, 2, 1,
       {0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x09, 0x09}, 0, 6},
      {"base value cut short", 2, 2, 1, {0x85}, -1, 0},
      {"count cut short", 2, 2, 1, {0x00, 0x81}, -1, 0},
      {"background run of 5 on 4 cells", 2, 2, 2, {0x05}, -1, 0},
      {"labelled run past the end", 2, 2, 2, {0x01, 0x04, 0x83}, -1, 0},
      {"kept label then a run too long", 2, 2, 2, {0x00, 0x02, 0x81, 0x03, 0x02}, -1, 0},
      {"label byte missing", 2, 2, 2, {0x00, 0x04}, -1, 0},
      {"empty labelled run keeps its bit, then lands exactly", 2, 2, 2,
       {0x00, 0x00, 0x81, 0x04, 0x02}, 0, 5},
      {"two-byte background run of 32767", 3, 3, 2, {0xFF, 0xFF}, -1, 0},
      {"forces fit, labels overshoot", 2, 2, 3, {0x00, 0x04, 0x06}, -1, 2},
      {"forces fit, labels land exactly", 2, 2, 3, {0x00, 0x04, 0x04}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h;
    ASSERT_EQ(h.init(detailOf(c.cols, c.rows, 2, 3)), 0);
    const ExactBytes frame(c.bytes);
    h.poison();
    EXPECT_EQ(h.decode(frame, c.mask), c.result);
    EXPECT_EQ(h.consumed, c.consumed);
    if (c.result == 0) {
      EXPECT_TRUE(h.imagesWellFormed());
    } else {
      expectFailureLeftImagesAsDocumented(h, c.mask, c.consumed, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// A valid frame cut at every byte fails until its last byte; the part that
// was decoded shows exactly as documented.

TEST(HostileFrames, SectionsCutAtEveryByte) {
  const std::vector<DecompressionDetail> details = {detailOf(10, 8, 4, 3), detailOf(40, 3, 1, 7),
                                                    detailOf(2, 2, 1, 1)};
  std::mt19937 random(11);
  for (const auto& d : details) {
    const Grids earlier = randomGrids(d.numCols, d.numRows, random);
    const Grids grids = randomGrids(d.numCols, d.numRows, random);
    const Bytes forceSection = grids.forceSection();
    for (const uint8_t mask : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
      SCOPED_TRACE(describe(d) + " mask " + std::to_string(mask));
      const Bytes full = mask == 1   ? forceSection
                         : mask == 2 ? grids.labelSection()
                                     : grids.both();
      // The images of the whole frame, on a handle that saw the same frames.
      Handle reference, h;
      for (Handle* x : {&reference, &h}) {
        ASSERT_EQ(x->init(d, 100.0f), 0);
        const ExactBytes before(earlier.forceSection());
        ASSERT_EQ(x->decode(before, 1), 0);
      }
      const ExactBytes whole(full);
      ASSERT_EQ(reference.decode(whole, mask), 0);
      ASSERT_EQ(reference.consumed, static_cast<int32_t>(full.size()));
      const std::vector<float> forces = reference.forceImage();

      for (size_t cut = 0; cut < full.size(); ++cut) {
        const ExactBytes part(full, cut);
        h.poison();
        ASSERT_EQ(h.decode(part, mask), -1) << "cut at " << cut;
        ASSERT_NO_FATAL_FAILURE(expectFailureLeftImagesAsDocumented(
            h, mask, static_cast<int32_t>(forceSection.size()), &forces))
            << "cut at " << cut;
        if ((mask & 1) != 0) {
          ASSERT_EQ(h.consumed, cut < forceSection.size() ? 0 : static_cast<int32_t>(forceSection.size()));
        }
      }
      // Whole, and with bytes after it that are not read.
      Bytes padded = full;
      padded.insert(padded.end(), {0xFF, 0x00, 0x85});
      const ExactBytes longer(padded);
      h.poison();
      ASSERT_EQ(h.decode(longer, mask), 0);
      EXPECT_EQ(h.consumed, static_cast<int32_t>(full.size()));
      EXPECT_TRUE(sameBits(h.forceImage(), reference.forceImage()));
      EXPECT_TRUE(h.labelImage() == reference.labelImage());
    }
  }
}

// ---------------------------------------------------------------------------
// Labels without forces.

TEST(HostileFrames, LabelOnlyFramesOnAFreshHandleSeeNoForce) {
  const std::vector<DecompressionDetail> details = {detailOf(2, 2, 1, 1), detailOf(9, 7, 3, 5),
                                                    detailOf(255, 3, 2, 1)};
  std::mt19937 random(5);
  for (const auto& d : details) {
    SCOPED_TRACE(describe(d));
    const size_t cells = static_cast<size_t>(d.numCols) * d.numRows;
    const ExactBytes everywhere(encodeLabels(std::vector<uint8_t>(cells, 9)));
    const Grids grids = randomGrids(d.numCols, d.numRows, random);

    Handle h, combined;
    ASSERT_EQ(h.init(d), 0);
    h.poison();
    ASSERT_EQ(h.decode(everywhere, 2), 0);
    EXPECT_TRUE(h.forcesAreZero());
    EXPECT_TRUE(h.labelsAre(noContactLabel)) << "no force, so no label claims a cell";

    // After a force frame the labels are decoded against its forces, as one
    // frame with both sections would.
    const ExactBytes forceFrame(grids.forceSection()), labelFrame(grids.labelSection());
    ASSERT_EQ(h.decode(forceFrame, 1), 0);
    h.poison();
    ASSERT_EQ(h.decode(labelFrame, 2), 0);
    ASSERT_EQ(combined.init(d), 0);
    const ExactBytes both(grids.both());
    ASSERT_EQ(combined.decode(both, 3), 0);
    EXPECT_TRUE(h.labelImage() == combined.labelImage());
    EXPECT_TRUE(h.forcesAreZero());

    // A detail change, even to the same detail, starts the grids over.
    ASSERT_EQ(h.change(d), 0);
    h.poison();
    ASSERT_EQ(h.decode(everywhere, 2), 0);
    EXPECT_TRUE(h.labelsAre(noContactLabel));
  }
}

// ---------------------------------------------------------------------------
// Detail changes between frames: a reconfigured handle decodes like a fresh
// one; a refused change leaves the handle working on its old detail.

TEST(HostileFrames, DetailChangesBetweenFramesActLikeFreshHandles) {
  const std::vector<DecompressionDetail> sequence = {
      detailOf(4, 4, 2, 2),   detailOf(200, 2, 1, 9), detailOf(2, 2, 255, 1),
      detailOf(2, 2, 255, 1), detailOf(1, 9, 1, 1),   detailOf(30, 30, 3, 3),
      detailOf(7, 9, 0, 2),   detailOf(3, 200, 5, 1), detailOf(2, 2, 1, 1),
  };
  std::mt19937 random(9);
  Handle h;
  ASSERT_EQ(h.init(sequence[0], 10.0f), 0);
  DecompressionDetail current = sequence[0];
  for (const auto& next : sequence) {
    SCOPED_TRACE("to " + describe(next));
    const bool usable = next.numCols >= 2 && next.numRows >= 2 && next.colScale > 0 && next.rowScale > 0;
    if (&next != &sequence[0]) {
      ASSERT_EQ(h.change(next), usable ? 0 : -1);
      if (usable) current = next;
    }
    // Two frames on the current detail, on this handle and on a fresh one.
    Handle fresh;
    ASSERT_EQ(fresh.init(current, 10.0f), 0);
    // The second frame has labels only, decoded against the first's forces.
    const Grids first = randomGrids(current.numCols, current.numRows, random);
    const Grids second = randomGrids(current.numCols, current.numRows, random);
    for (int f = 0; f < 2; ++f) {
      const ExactBytes frame(f == 0 ? first.both() : second.labelSection());
      const uint8_t mask = f == 0 ? 3 : 2;
      h.poison();
      fresh.poison();
      ASSERT_EQ(h.decode(frame, mask), fresh.decode(frame, mask));
      ASSERT_EQ(h.consumed, fresh.consumed);
      EXPECT_TRUE(sameBits(h.forceImage(), fresh.forceImage()));
      EXPECT_TRUE(h.labelImage() == fresh.labelImage());
    }
  }
}

}  // namespace
}  // namespace hostile
