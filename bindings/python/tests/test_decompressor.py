"""The Python binding against the built library (TAVREL_DECOMPRESS_LIBRARY)."""

import array
import ctypes
import os
import struct
import unittest

import tavrel
from tavrel import _library


def flat(values):
    """Row-major flat list of an image."""
    return [v for row in values.tolist() for v in row]


def count(value):
    """A variable-length count of the frame format."""
    return bytes([value]) if value < 128 else bytes([0x80 | (value & 0x7F), value >> 7])


def force_section(cols, rows, row, col, code):
    """A force section with one coded cell; base value 0."""
    cell = row * cols + col
    rest = cols * rows - cell - 1
    return count(0) + count(cell) + count(code) + count(0) + count(rest)


def label_section(cols, rows, row, col, label):
    """A label section with one labelled cell."""
    cell = row * cols + col
    rest = cols * rows - cell - 1
    return count(cell) + count(1) + bytes([label]) + count(rest)


def single_cell_frame(cols, rows, row, col, code, label):
    """Both sections for one coded cell carrying a label."""
    return force_section(cols, rows, row, col, code) + label_section(cols, rows, row, col, label)


class RecordLayout(unittest.TestCase):
    def test_records_match_the_c_header(self):
        cases = [
            (_library.DecompressionHandle, 80, {"state": 40, "forceDivisor": 76}),
            (_library.DecompressionDetail, 6, {"numCols": 2, "numRows": 3, "colScale": 4, "rowScale": 5}),
            (_library.DecompressedFrame, 40, {"forceImage": 24, "labelImage": 32}),
        ]
        for record, size, offsets in cases:
            with self.subTest(record=record.__name__):
                self.assertEqual(ctypes.sizeof(record), size)
                for field, offset in offsets.items():
                    self.assertEqual(getattr(record, field).offset, offset, field)


class Decoding(unittest.TestCase):
    def test_single_contact_lands_on_its_cell(self):
        # 6 columns, 5 rows, scales 1: one force 1.0 at row 2, column 3. The
        # smoothing spreads it to the 3 x 3 neighbourhood with the weights
        # 0.6875 (own line) and 0.15625 (neighbour line).
        data = single_cell_frame(6, 5, 2, 3, 1000, 7)
        expected = {(2, 3): 0.472655, (1, 3): 0.107422, (3, 3): 0.107422, (2, 2): 0.107422,
                    (2, 4): 0.107422, (1, 2): 0.024414, (1, 4): 0.024414, (3, 2): 0.024414,
                    (3, 4): 0.024414}
        with tavrel.Decompressor(6, 5, 1, 1, force_divisor=1000.0) as d:
            frame = d.decode(data, 3)
            self.assertEqual(frame.bytes_consumed, len(data))
            for image, dtype in ((frame.forces, "float32"), (frame.labels, "uint8")):
                self.assertEqual(image.shape, (5, 6))
                self.assertEqual(str(image.dtype), dtype)
            for r in range(5):
                for c in range(6):
                    self.assertAlmostEqual(float(frame.forces[r, c]), expected.get((r, c), 0.0), places=5,
                                           msg=(r, c))
                    self.assertEqual(frame.labels[r, c], 7 if (r, c) in expected else tavrel.NO_CONTACT,
                                     (r, c))

    def test_documented_two_by_two_frame(self):
        forces = bytes([0x05, 0x01, 0x0A, 0x00, 0x02])
        labels = bytes([0x01, 0x02, 0x83, 0x01, 0x05])
        cases = [
            ("forces only", forces, 1, 5),
            ("labels only", labels, 2, 5),
            ("both", forces + labels, 3, 10),
            ("both, a byte after them", forces + labels + b"\xee", 3, 10),
            ("no content", b"", 0, 0),
            ("no content, bytes ignored", forces, 0, 0),
            ("other mask bits ignored", forces + labels, 0xFF, 10),
        ]
        with tavrel.Decompressor(2, 2, 1, 1) as d:
            for what, data, mask, consumed in cases:
                with self.subTest(what):
                    frame = d.decode(data, mask)
                    self.assertEqual(frame.bytes_consumed, consumed)
                    if mask & 1:
                        # The force 15 sits on cell (0, 1).
                        values = flat(frame.forces)
                        self.assertEqual(max(values), values[1])
                        self.assertAlmostEqual(values[1], 15 * 0.687499 * 0.6875, places=3)
                    else:
                        self.assertEqual(flat(frame.forces), [0.0] * 4)
                    if mask & 2 and mask & 1:
                        self.assertEqual(flat(frame.labels), [3, 3, 3, 3])
                    if not mask & 2:
                        self.assertEqual(flat(frame.labels), [255] * 4)

    def test_failures_raise_with_the_bytes_consumed(self):
        forces = bytes([0x05, 0x01, 0x0A, 0x00, 0x02])
        cases = [
            ("force section one item short", forces[:4], 1, 0),
            ("force zero run past the grid", bytes([0x00, 0x05]), 1, 0),
            ("label section after good forces runs out", forces + bytes([0x01, 0x02]), 3, 5),
            ("label byte missing", forces + bytes([0x00, 0x04]), 3, 5),
            ("label run past the grid", bytes([0x00, 0x05, 0x01]), 2, 0),
        ]
        with tavrel.Decompressor(2, 2, 1, 1) as d:
            for what, data, mask, consumed in cases:
                with self.subTest(what):
                    with self.assertRaises(tavrel.TavrelError) as caught:
                        d.decode(data, mask)
                    self.assertEqual(caught.exception.bytes_consumed, consumed)
            # The handle still works afterwards.
            self.assertEqual(d.decode(forces, 1).bytes_consumed, 5)

    def test_bytes_like_inputs_agree(self):
        data = single_cell_frame(4, 4, 1, 2, 300, 9)
        with tavrel.Decompressor(4, 4, 2, 3) as d:
            reference = d.decode(data, 3)
            for kind in (bytearray(data), memoryview(data), array.array("B", data)):
                with self.subTest(type(kind).__name__):
                    frame = d.decode(kind, 3)
                    self.assertEqual(flat(frame.forces), flat(reference.forces))
                    self.assertEqual(flat(frame.labels), flat(reference.labels))

    def test_force_divisor_scales_the_next_frame(self):
        data = single_cell_frame(7, 6, 3, 2, 4000, 1)
        with tavrel.Decompressor(7, 6, 3, 2, force_divisor=1.0) as d:
            ones = flat(d.decode(data, 1).forces)
            d.force_divisor = 4.0
            self.assertEqual(d.force_divisor, 4.0)
            quarters = flat(d.decode(data, 1).forces)
        # Dividing by a power of two is exact all the way through.
        self.assertEqual(quarters, [v / 4.0 for v in ones])
        self.assertGreater(max(ones), 1000.0)

    def test_label_only_frames_use_each_handles_own_forces(self):
        strong = single_cell_frame(5, 5, 2, 2, 1000, 4)
        weak = single_cell_frame(5, 5, 2, 2, 2, 4)   # below the label threshold
        labels_only = label_section(5, 5, 2, 2, 4)
        self.assertEqual(strong, bytes([0, 12, 0x80 | (1000 & 0x7F), 1000 >> 7, 0, 12]) + labels_only)
        with tavrel.Decompressor(5, 5, 1, 1, force_divisor=1000.0) as a, \
                tavrel.Decompressor(5, 5, 1, 1, force_divisor=1000.0) as b:
            a.decode(strong, 3)
            b.decode(weak, 3)
            labels_a = flat(a.decode(labels_only, 2).labels)
            labels_b = flat(b.decode(labels_only, 2).labels)
        self.assertEqual(labels_a.count(4), 9)
        self.assertEqual(labels_b.count(4), 0)


class Lifecycle(unittest.TestCase):
    def test_context_manager_frees_the_handle(self):
        with tavrel.Decompressor(3, 3, 2, 2) as d:
            self.assertFalse(d.closed)
            self.assertIsNotNone(d._handle.state)
        self.assertTrue(d.closed)
        self.assertIsNone(d._handle.state)
        with self.assertRaises(tavrel.TavrelError):
            d.decode(b"", 0)
        with self.assertRaises(tavrel.TavrelError):
            d.reconfigure(4, 4, 1, 1)
        d.close()  # a second close is harmless

    def test_reconfigure(self):
        with tavrel.Decompressor(3, 3, 2, 2) as d:
            self.assertEqual((d.out_cols, d.out_rows), (5, 5))
            d.reconfigure(10, 8, 4, 3)
            self.assertEqual((d.out_cols, d.out_rows), (37, 22))
            frame = d.decode(single_cell_frame(10, 8, 4, 5, 50, 2), 3)
            self.assertEqual(len(flat(frame.forces)), 37 * 22)
            # A refused geometry keeps the old one working.
            for refused in [(1, 8, 4, 3), (10, 8, 0, 3)]:
                with self.subTest(refused=refused):
                    with self.assertRaises(tavrel.TavrelError):
                        d.reconfigure(*refused)
                    self.assertEqual((d.cols, d.rows, d.out_cols, d.out_rows), (10, 8, 37, 22))
                    self.assertEqual(d.decode(single_cell_frame(10, 8, 0, 0, 9, 1), 3).bytes_consumed,
                                     len(single_cell_frame(10, 8, 0, 0, 9, 1)))

    def test_arguments_are_checked(self):
        cases = [
            ("256 columns", lambda: tavrel.Decompressor(256, 4, 1, 1), ValueError),
            ("negative scale", lambda: tavrel.Decompressor(4, 4, -1, 1), ValueError),
            ("fractional rows", lambda: tavrel.Decompressor(4, 2.5, 1, 1), TypeError),
            ("boolean scale", lambda: tavrel.Decompressor(4, 4, True, 1), TypeError),
            ("one column", lambda: tavrel.Decompressor(1, 4, 1, 1), tavrel.TavrelError),
            ("scale 0", lambda: tavrel.Decompressor(4, 4, 1, 0), tavrel.TavrelError),
            ("missing library", lambda: tavrel.Decompressor(4, 4, 1, 1, library="/nonexistent/lib.so"),
             OSError),
        ]
        for what, call, error in cases:
            with self.subTest(what):
                with self.assertRaises(error):
                    call()
        with tavrel.Decompressor(2, 2, 1, 1) as d:
            with self.assertRaises(ValueError):
                d.decode(b"", 256)
            with self.assertRaises(ValueError):
                d.decode(bytes(65536), 1)
            with self.assertRaises(TypeError):
                d.decode("text", 1)


class ExampleStream(unittest.TestCase):
    def test_every_frame_of_the_example_decodes(self):
        stream = tavrel.read_frames(os.environ["TAVREL_EXAMPLE_STREAM"])
        self.assertGreater(len(stream.frames), 0)
        with tavrel.Decompressor(stream.cols, stream.rows, stream.col_scale, stream.row_scale,
                                 stream.force_divisor) as d:
            with_contacts = 0
            for index, (mask, data) in enumerate(stream.frames):
                frame = d.decode(data, mask)
                self.assertEqual(frame.bytes_consumed, len(data), index)
                with_contacts += any(label != 255 for label in flat(frame.labels))
        self.assertGreater(with_contacts, len(stream.frames) // 2)


class FramesContainer(unittest.TestCase):
    def header(self, cols=4, rows=3, col_scale=2, row_scale=2, divisor=1.0, version=1):
        return b"TAVFRAME" + bytes([version, cols, rows, col_scale, row_scale, 0, 0, 0]) + \
            struct.pack("<f", divisor)

    def test_records(self):
        data = self.header() + bytes([3, 2, 0, 0xAA, 0xBB]) + bytes([0, 0, 0]) + \
            bytes([1, 0x2C, 0x01]) + bytes(300)
        stream = tavrel.frames.parse_frames(data)
        self.assertEqual((stream.cols, stream.rows, stream.col_scale, stream.row_scale), (4, 3, 2, 2))
        self.assertEqual(stream.force_divisor, 1.0)
        self.assertEqual(stream.frames, [(3, b"\xaa\xbb"), (0, b""), (1, bytes(300))])

    def test_damaged_streams(self):
        good = self.header() + bytes([3, 2, 0, 0xAA, 0xBB])
        cases = [
            ("empty", b"", "not a frame stream"),
            ("wrong magic", b"X" + good[1:], "not a frame stream"),
            ("version 2", self.header(version=2), "version 2"),
            ("one row", self.header(rows=1), "geometry"),
            ("scale 0", self.header(col_scale=0), "geometry"),
            ("divisor 0", self.header(divisor=0.0), "divisor"),
            ("divisor NaN", self.header(divisor=float("nan")), "divisor"),
            ("divisor infinite", self.header(divisor=float("inf")), "divisor"),
            ("record header cut", good[:21], "frame 0 is truncated"),
            ("body cut", good[:-1], "frame 0 is truncated"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(ValueError, message):
                    tavrel.frames.parse_frames(data)


if __name__ == "__main__":
    unittest.main()
