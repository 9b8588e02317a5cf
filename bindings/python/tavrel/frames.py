"""Reading the .frames container (see tools/README.md): a recorded stream
of compressed frames with the geometry and force divisor to decode them."""

import collections
import struct

import numpy

from ._decompressor import Decompressor, TavrelError

MAGIC = b"TAVFRAME"
VERSION = 1
_HEADER = struct.Struct("<8sB4B3xf")

FrameStream = collections.namedtuple(
    "FrameStream", "cols rows col_scale row_scale force_divisor frames")
FrameStream.__doc__ = """A recorded stream: the coarse grid size, the scales,
the force divisor, and frames as a list of (content_mask, bytes) pairs."""


def parse_frames(data):
    """Parses a whole container held in a bytes-like object.

    Raises ValueError for a wrong magic or version, an unusable geometry or
    divisor, or a truncated frame record.
    """
    data = bytes(data)
    if len(data) < _HEADER.size or not data.startswith(MAGIC):
        raise ValueError("not a frame stream (no TAVFRAME header)")
    _, version, cols, rows, col_scale, row_scale, divisor = _HEADER.unpack_from(data)
    if version != VERSION:
        raise ValueError(f"frame stream version {version} is not supported")
    if cols < 2 or rows < 2 or col_scale < 1 or row_scale < 1:
        raise ValueError(f"unusable geometry {cols} x {rows}, scales {col_scale} and {row_scale}")
    if not divisor > 0.0 or divisor == float("inf"):
        raise ValueError("the force divisor must be a finite number above 0")
    frames = []
    at = _HEADER.size
    while at < len(data):
        if len(data) - at < 3:
            raise ValueError(f"frame {len(frames)} is truncated in its record header")
        mask = data[at]
        length = data[at + 1] | (data[at + 2] << 8)
        at += 3
        if len(data) - at < length:
            raise ValueError(f"frame {len(frames)} is truncated")
        frames.append((mask, data[at:at + length]))
        at += length
    return FrameStream(cols, rows, col_scale, row_scale, divisor, frames)


def read_frames(path):
    """Reads a .frames file; see parse_frames."""
    with open(path, "rb") as file:
        return parse_frames(file.read())


def decode_stream(stream, library=None):
    """Decodes every frame of a FrameStream in order on one handle.

    Returns (forces, labels): a float32 and a uint8 NumPy array of
    frames x out_rows x out_cols. Raises TavrelError naming the first frame
    that does not decode.
    """
    with Decompressor(stream.cols, stream.rows, stream.col_scale, stream.row_scale,
                      stream.force_divisor, library=library) as decoder:
        shape = (len(stream.frames), decoder.out_rows, decoder.out_cols)
        forces = numpy.empty(shape, dtype=numpy.float32)
        labels = numpy.empty(shape, dtype=numpy.uint8)
        for index, (mask, data) in enumerate(stream.frames):
            try:
                frame = decoder.decode(data, mask)
            except TavrelError as error:
                raise TavrelError(f"frame {index}: {error}", error.bytes_consumed) from None
            forces[index] = frame.forces
            labels[index] = frame.labels
    return forces, labels
