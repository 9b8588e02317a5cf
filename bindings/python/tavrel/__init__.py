"""Python binding of LibTavrelDecompress, the touch-surface frame decoder.

    from tavrel import Decompressor

    with Decompressor(cols=24, rows=16, col_scale=4, row_scale=4,
                      force_divisor=1000.0) as decoder:
        frame = decoder.decode(data, content_mask=3)
        frame.forces          # float32 array, out_rows x out_cols
        frame.labels          # uint8 array, out_rows x out_cols, 255 = no contact
        frame.bytes_consumed  # bytes of `data` both sections took

The library is the one named by the environment variable
TAVREL_DECOMPRESS_LIBRARY, else the one the system's library search finds,
else the one in a build tree beside this source (see load_library).

From the command line: `python3 -m tavrel info STREAM` and
`python3 -m tavrel export STREAM OUT.npz`.
"""

from ._library import LIBRARY_VARIABLE, load_library
from ._decompressor import DecodedFrame, Decompressor, TavrelError
from .frames import FrameStream, decode_stream, read_frames

__version__ = "1.0.0"

__all__ = [
    "DecodedFrame",
    "Decompressor",
    "FrameStream",
    "LIBRARY_VARIABLE",
    "TavrelError",
    "decode_stream",
    "load_library",
    "read_frames",
]

NO_CONTACT = 255
"""Label of an output cell that belongs to no contact."""

FORCE_SECTION = 0x01
LABEL_SECTION = 0x02
"""Content mask bits of a frame."""
