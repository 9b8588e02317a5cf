"""The Decompressor class: one library handle and its output images."""

import collections
import ctypes
import threading

import numpy

from ._library import (
    DecompressedFrame,
    DecompressionDetail,
    DecompressionHandle,
    load_library,
)

MAX_FRAME_BYTES = 65535

DecodedFrame = collections.namedtuple("DecodedFrame", "forces labels bytes_consumed")
DecodedFrame.__doc__ = """One decoded frame.

forces: the force of every output cell, a float32 NumPy array of
    out_rows x out_cols.
labels: the contact label of every output cell (0 to 127, 255 for no
    contact), a uint8 NumPy array of out_rows x out_cols.
bytes_consumed: how many bytes of the frame the present sections took.
"""


class TavrelError(RuntimeError):
    """A library call returned -1.

    bytes_consumed holds what the library reported for a failed frame: the
    length of the force section when only the label section failed, else 0.
    """

    def __init__(self, message, bytes_consumed=0):
        super().__init__(message)
        self.bytes_consumed = bytes_consumed


def _byte(name, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not 0 <= value <= 255:
        raise ValueError(f"{name} must lie between 0 and 255, not {value}")
    return value


class Decompressor:
    """Decodes the compressed frames of one touch device.

    cols, rows: the device's coarse grid; col_scale, row_scale: output cells
    per coarse step; each 0 to 255 (the library refuses fewer than 2 columns
    or rows and scales of 0 with TavrelError). force_divisor divides every
    decoded force. library: a path to the shared library, to override the
    search (see tavrel.load_library).

    Use it as a context manager, or call close(), to release the handle.
    Calls on one Decompressor are serialised; different ones are independent.
    """

    def __init__(self, cols, rows, col_scale, row_scale, force_divisor=1.0,
                 library=None):
        self._lib = load_library(library)
        self._lock = threading.Lock()
        self._handle = DecompressionHandle()
        self._handle.forceDivisor = float(force_divisor)
        detail = self._detail(cols, rows, col_scale, row_scale)
        if self._lib.tavrelInitDecompressionHandle(ctypes.byref(self._handle),
                                                   ctypes.byref(detail)) != 0:
            # A failed initialisation may leave state attached.
            self._lib.tavrelFreeDecompressionHandle(ctypes.byref(self._handle))
            raise TavrelError(f"the library refused the geometry {cols} x {rows}, "
                              f"scales {col_scale} and {row_scale}")
        self._set_geometry(detail)

    @staticmethod
    def _detail(cols, rows, col_scale, row_scale):
        detail = DecompressionDetail()
        detail.numCols = _byte("cols", cols)
        detail.numRows = _byte("rows", rows)
        detail.colScale = _byte("col_scale", col_scale)
        detail.rowScale = _byte("row_scale", row_scale)
        return detail

    def _set_geometry(self, detail):
        self._cols, self._rows = detail.numCols, detail.numRows
        self._col_scale, self._row_scale = detail.colScale, detail.rowScale
        self._out_cols = (detail.numCols - 1) * detail.colScale + 1
        self._out_rows = (detail.numRows - 1) * detail.rowScale + 1

    # Geometry -------------------------------------------------------------

    @property
    def cols(self):
        return self._cols

    @property
    def rows(self):
        return self._rows

    @property
    def col_scale(self):
        return self._col_scale

    @property
    def row_scale(self):
        return self._row_scale

    @property
    def out_cols(self):
        """Columns of the output images: (cols - 1) * col_scale + 1."""
        return self._out_cols

    @property
    def out_rows(self):
        """Rows of the output images: (rows - 1) * row_scale + 1."""
        return self._out_rows

    @property
    def force_divisor(self):
        """Every decoded force is divided by it; may change between frames."""
        return self._handle.forceDivisor

    @force_divisor.setter
    def force_divisor(self, value):
        with self._lock:
            self._handle.forceDivisor = float(value)

    @property
    def closed(self):
        return not self._handle.state

    # Calls ----------------------------------------------------------------

    def reconfigure(self, cols, rows, col_scale, row_scale):
        """Applies a new grid size and scales (the device's detail changed).

        The coarse grids start over. Raises TavrelError, keeping the old
        geometry, when the library refuses the new one.
        """
        detail = self._detail(cols, rows, col_scale, row_scale)
        with self._lock:
            self._check_open()
            if self._lib.tavrelDecompressionTriggerDetailChange(
                    ctypes.byref(self._handle), ctypes.byref(detail)) != 0:
                raise TavrelError(f"the library refused the geometry {cols} x {rows}, "
                                  f"scales {col_scale} and {row_scale}")
            self._set_geometry(detail)

    def decode(self, data, content_mask):
        """Decodes one compressed frame into new force and label images.

        data: a bytes-like object of at most 65535 bytes. content_mask: bit 0
        says a force section is present, bit 1 a label section after it.
        Returns a DecodedFrame; raises TavrelError when the frame does not
        decode (too short, or runs that overshoot the grid).
        """
        _byte("content_mask", content_mask)
        raw = bytes(memoryview(data).cast("B")) if not isinstance(data, bytes) else data
        if len(raw) > MAX_FRAME_BYTES:
            raise ValueError(f"a frame holds at most {MAX_FRAME_BYTES} bytes, not {len(raw)}")
        with self._lock:
            self._check_open()
            forces = numpy.empty((self._out_rows, self._out_cols), dtype=numpy.float32)
            labels = numpy.empty((self._out_rows, self._out_cols), dtype=numpy.uint8)
            frame = DecompressedFrame()
            frame.forceImage = forces.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
            frame.labelImage = labels.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
            source = (ctypes.c_uint8 * len(raw)).from_buffer_copy(raw) if raw else None
            consumed = ctypes.c_int32(0)
            result = self._lib.tavrelDecompressFrame(
                ctypes.byref(self._handle),
                ctypes.cast(source, ctypes.POINTER(ctypes.c_uint8)) if source is not None else None,
                len(raw), content_mask, ctypes.byref(frame), ctypes.byref(consumed))
            if result != 0:
                raise TavrelError(f"the frame of {len(raw)} bytes with content mask "
                                  f"{content_mask} does not decode", consumed.value)
        return DecodedFrame(forces, labels, consumed.value)

    def close(self):
        """Releases the library's state; harmless when already closed."""
        lock = getattr(self, "_lock", None)
        if lock is None or getattr(self, "_lib", None) is None:
            return
        with lock:
            if self._handle.state:
                self._lib.tavrelFreeDecompressionHandle(ctypes.byref(self._handle))

    def _check_open(self):
        if not self._handle.state:
            raise TavrelError("the decompressor is closed")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # pragma: no cover - interpreter shutdown
            pass

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return (f"Decompressor({self._cols} x {self._rows}, scales {self._col_scale} "
                f"and {self._row_scale}, {state})")
