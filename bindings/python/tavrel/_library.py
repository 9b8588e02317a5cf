"""Loading the shared library and declaring its four functions."""

import ctypes
import ctypes.util
import os
import threading

LIBRARY_VARIABLE = "TAVREL_DECOMPRESS_LIBRARY"


class DecompressionHandle(ctypes.Structure):
    """The caller-owned handle: the library reads forceDivisor and keeps its
    state pointer at byte 40; the other bytes are the caller's."""

    _fields_ = [
        ("callerArea0", ctypes.c_ubyte * 40),
        ("state", ctypes.c_void_p),
        ("callerArea1", ctypes.c_ubyte * 28),
        ("forceDivisor", ctypes.c_float),
    ]


class DecompressionDetail(ctypes.Structure):
    """Grid size and scales of the device; bytes 0 and 1 are not used."""

    _fields_ = [
        ("reserved", ctypes.c_ubyte * 2),
        ("numCols", ctypes.c_uint8),
        ("numRows", ctypes.c_uint8),
        ("colScale", ctypes.c_uint8),
        ("rowScale", ctypes.c_uint8),
    ]


class DecompressedFrame(ctypes.Structure):
    """Where the library writes the two output images."""

    _fields_ = [
        ("callerArea", ctypes.c_ubyte * 24),
        ("forceImage", ctypes.POINTER(ctypes.c_float)),
        ("labelImage", ctypes.POINTER(ctypes.c_uint8)),
    ]


_lock = threading.Lock()
_loaded = {}


def _candidates():
    path = os.environ.get(LIBRARY_VARIABLE)
    if path:
        return [path]
    found = ctypes.util.find_library("TavrelDecompress")
    names = [found] if found else []
    return names + ["libTavrelDecompress.so.1", "libTavrelDecompress.so"]


def load_library(path=None):
    """The shared library with its functions declared; loaded once per path.

    `path` overrides the search (environment variable, then the system's
    library path). Raises OSError when no library can be loaded.
    """
    names = [path] if path else _candidates()
    errors = []
    for name in names:
        with _lock:
            if name in _loaded:
                return _loaded[name]
            try:
                lib = ctypes.CDLL(name)
            except OSError as error:
                errors.append(f"{name}: {error}")
                continue
            _declare(lib)
            _loaded[name] = lib
            return lib
    raise OSError("cannot load LibTavrelDecompress (set " + LIBRARY_VARIABLE
                  + " to its path): " + "; ".join(errors))


def _declare(lib):
    handle = ctypes.POINTER(DecompressionHandle)
    detail = ctypes.POINTER(DecompressionDetail)
    lib.tavrelInitDecompressionHandle.argtypes = [handle, detail]
    lib.tavrelInitDecompressionHandle.restype = ctypes.c_int32
    lib.tavrelDecompressionTriggerDetailChange.argtypes = [handle, detail]
    lib.tavrelDecompressionTriggerDetailChange.restype = ctypes.c_int32
    lib.tavrelDecompressFrame.argtypes = [
        handle,
        ctypes.POINTER(ctypes.c_uint8),
        ctypes.c_uint16,
        ctypes.c_uint8,
        ctypes.POINTER(DecompressedFrame),
        ctypes.POINTER(ctypes.c_int32),
    ]
    lib.tavrelDecompressFrame.restype = ctypes.c_int32
    lib.tavrelFreeDecompressionHandle.argtypes = [handle]
    lib.tavrelFreeDecompressionHandle.restype = ctypes.c_int32
