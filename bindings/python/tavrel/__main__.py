"""python3 -m tavrel: look at a recorded .frames stream.

    python3 -m tavrel info STREAM          geometry and frame count
    python3 -m tavrel export STREAM OUT.npz all frames as NumPy arrays
"""

import argparse
import sys

import numpy

from . import __version__
from ._decompressor import TavrelError
from ._library import load_library
from .frames import decode_stream, read_frames


def _info(args):
    stream = read_frames(args.stream)
    out_cols = (stream.cols - 1) * stream.col_scale + 1
    out_rows = (stream.rows - 1) * stream.row_scale + 1
    compressed = sum(len(data) for _, data in stream.frames)
    print(f"stream: {args.stream}")
    print(f"frames: {len(stream.frames)} ({compressed} compressed bytes)")
    print(f"coarse grid: {stream.cols} columns x {stream.rows} rows")
    print(f"scales: {stream.col_scale} per column step, {stream.row_scale} per row step")
    print(f"images: {out_cols} columns x {out_rows} rows")
    print(f"force divisor: {stream.force_divisor:g}")
    print(f"library: {load_library()._name}")
    return 0


def _export(args):
    stream = read_frames(args.stream)
    forces, labels = decode_stream(stream)
    numpy.savez_compressed(
        args.out, forces=forces, labels=labels,
        content_masks=numpy.array([mask for mask, _ in stream.frames], dtype=numpy.uint8),
        cols=stream.cols, rows=stream.rows, col_scale=stream.col_scale,
        row_scale=stream.row_scale, force_divisor=numpy.float32(stream.force_divisor))
    print(f"{args.out}: {forces.shape[0]} frames of {forces.shape[1]} x {forces.shape[2]} cells "
          "(arrays forces, labels, content_masks, cols, rows, col_scale, row_scale, force_divisor)")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tavrel",
                                     description="Look at a recorded .frames stream.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="print the stream's geometry and frame count")
    info.add_argument("stream")
    info.set_defaults(run=_info)
    export = commands.add_parser(
        "export", help="write all frames as frames x rows x columns arrays to an .npz file")
    export.add_argument("stream")
    export.add_argument("out")
    export.set_defaults(run=_export)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except (OSError, ValueError, TavrelError) as error:
        print(f"python3 -m tavrel {args.command}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
