"""python3 -m tavrel info and export on recorded streams."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy

import tavrel


def run(*args):
    return subprocess.run([sys.executable, "-m", "tavrel", *args], capture_output=True, text=True)


def stream_bytes(frames, cols=2, rows=2, col_scale=1, row_scale=1, divisor=1.0):
    data = b"TAVFRAME" + bytes([1, cols, rows, col_scale, row_scale, 0, 0, 0]) + struct.pack("<f", divisor)
    for mask, body in frames:
        data += bytes([mask]) + struct.pack("<H", len(body)) + body
    return data


class Commands(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrel-command-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.example = os.environ["TAVREL_EXAMPLE_STREAM"]

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_info_tells_the_geometry_and_frame_count(self):
        stream = tavrel.read_frames(self.example)
        result = run("info", self.example)
        self.assertEqual(result.returncode, 0, result.stderr)
        out_cols = (stream.cols - 1) * stream.col_scale + 1
        out_rows = (stream.rows - 1) * stream.row_scale + 1
        for line in (f"frames: {len(stream.frames)} ",
                     f"coarse grid: {stream.cols} columns x {stream.rows} rows",
                     f"images: {out_cols} columns x {out_rows} rows",
                     f"library: {os.environ['TAVREL_DECOMPRESS_LIBRARY']}"):
            self.assertIn(line, result.stdout)

    def test_export_holds_every_frame_as_decoded(self):
        out = os.path.join(self.dir, "touch.npz")
        result = run("export", self.example, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        stream = tavrel.read_frames(self.example)
        with numpy.load(out) as saved:
            forces, labels = saved["forces"], saved["labels"]
            self.assertEqual((int(saved["cols"]), int(saved["rows"]), int(saved["col_scale"]),
                              int(saved["row_scale"])),
                             (stream.cols, stream.rows, stream.col_scale, stream.row_scale))
            self.assertEqual(float(saved["force_divisor"]), stream.force_divisor)
            self.assertEqual(saved["content_masks"].tolist(), [mask for mask, _ in stream.frames])
        self.assertEqual(forces.dtype, numpy.float32)
        self.assertEqual(labels.dtype, numpy.uint8)
        self.assertEqual(forces.shape, (len(stream.frames), (stream.rows - 1) * stream.row_scale + 1,
                                        (stream.cols - 1) * stream.col_scale + 1))
        self.assertEqual(labels.shape, forces.shape)
        # Frame by frame, the same images as a decoder of one's own.
        with tavrel.Decompressor(stream.cols, stream.rows, stream.col_scale, stream.row_scale,
                                 stream.force_divisor) as decoder:
            for index, (mask, data) in enumerate(stream.frames):
                frame = decoder.decode(data, mask)
                self.assertTrue(numpy.array_equal(forces[index], frame.forces), index)
                self.assertTrue(numpy.array_equal(labels[index], frame.labels), index)
        self.assertGreater(forces.max(), 0.0)

    def test_damaged_streams_are_refused(self):
        good = (3, bytes([0x05, 0x01, 0x0A, 0x00, 0x02, 0x01, 0x02, 0x83, 0x01, 0x05]))
        cut = stream_bytes([good, good])[:-3]
        undecodable = stream_bytes([good, (1, bytes([0x00, 0x05]))])
        cases = [
            ("cut short", cut, "frame 1 is truncated"),
            ("a frame that does not decode", undecodable, "frame 1:"),
            ("not a stream", b"plain text", "not a frame stream"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                path = self.write("damaged.frames", data)
                out = os.path.join(self.dir, "damaged.npz")
                result = run("export", path, out)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_versions_follow_the_project(self):
        import tomllib
        pyproject = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pyproject.toml")
        with open(pyproject, "rb") as file:
            declared = tomllib.load(file)["project"]
        self.assertEqual(tavrel.__version__, os.environ["TAVREL_PROJECT_VERSION"])
        self.assertEqual(declared["version"], tavrel.__version__)
        self.assertIn("numpy", declared["dependencies"])

    def test_usage(self):
        self.assertEqual(run().returncode, 2)
        version = run("--version")
        self.assertEqual(version.returncode, 0)
        self.assertIn(tavrel.__version__, version.stdout)


if __name__ == "__main__":
    unittest.main()
