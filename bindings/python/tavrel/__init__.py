"""Python binding of LibTavrelDecompress, the touch-surface frame decoder.

Only the standard library's ctypes is needed; NumPy is used when it is
installed (images then come back as 2-D arrays), and never required.

    from tavrel import Decompressor

    with Decompressor(cols=24, rows=16, col_scale=4, row_scale=4,
                      force_divisor=1000.0) as decoder:
        frame = decoder.decode(data, content_mask=3)
        frame.forces          # out_rows x out_cols forces
        frame.labels          # out_rows x out_cols labels, 255 = no contact
        frame.bytes_consumed  # bytes of `data` both sections took

The library is found through the environment variable
TAVREL_DECOMPRESS_LIBRARY (a path to the shared library), else by the
system's usual search for libTavrelDecompress.
"""

from ._library import load_library
from ._decompressor import DecodedFrame, Decompressor, TavrelError
from .frames import FrameStream, read_frames

__all__ = [
    "DecodedFrame",
    "Decompressor",
    "FrameStream",
    "TavrelError",
    "load_library",
    "read_frames",
]

NO_CONTACT = 255
"""Label of an output cell that belongs to no contact."""

FORCE_SECTION = 0x01
LABEL_SECTION = 0x02
"""Content mask bits of a frame."""
