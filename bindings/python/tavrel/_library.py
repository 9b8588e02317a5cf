"""Finding and loading the shared library and declaring its four functions.

The library is looked for in this order, and the first that loads is used:
1. the path in the environment variable TAVREL_DECOMPRESS_LIBRARY; when it is
   set, nothing else is tried, so a wrong path is reported, not bypassed;
2. the system's library search (ctypes.util.find_library, which sees
   LD_LIBRARY_PATH and the ldconfig cache);
3. a build tree beside the source: build/decompress under the project's root,
   for running from a checkout without installing anything.
"""

import ctypes
import ctypes.util
import os
import threading

LIBRARY_VARIABLE = "TAVREL_DECOMPRESS_LIBRARY"
LIBRARY_NAME = "TavrelDecompress"
SONAME = "libTavrelDecompress.so.1"

# bindings/python/tavrel/_library.py -> the project's root.
_PROJECT_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))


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


def candidates(environ=None, project_root=None):
    """The (where, name) pairs to try, in order: see the module's text.

    environ and project_root stand in for os.environ and the checkout's root.
    """
    environ = os.environ if environ is None else environ
    root = _PROJECT_ROOT if project_root is None else project_root
    path = environ.get(LIBRARY_VARIABLE)
    if path:
        return [(LIBRARY_VARIABLE, path)]
    tried = []
    found = ctypes.util.find_library(LIBRARY_NAME)
    tried.append(("system search", found if found else None))
    tried.append(("build tree", os.path.join(root, "build", "decompress", SONAME)))
    return tried


def load_library(path=None):
    """The shared library with its functions declared; loaded once per path.

    `path` overrides the search. Raises OSError naming every place tried and
    the variable TAVREL_DECOMPRESS_LIBRARY when no library loads.
    """
    tried = [("argument", path)] if path else candidates()
    errors = []
    for where, name in tried:
        if name is None:
            errors.append(f"{where}: no lib{LIBRARY_NAME} found")
            continue
        with _lock:
            if name in _loaded:
                return _loaded[name]
            try:
                lib = ctypes.CDLL(name)
            except OSError as error:
                errors.append(f"{where}: {error}")
                continue
            _declare(lib)
            _loaded[name] = lib
            return lib
    raise OSError("cannot load LibTavrelDecompress; tried " + "; ".join(errors)
                  + f". Set {LIBRARY_VARIABLE} to the library's path, or install it "
                  "where the system finds it (run ldconfig after installing).")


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
