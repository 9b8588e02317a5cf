#!/usr/bin/env python3
"""Draws docs/interpolation-weights.png: the weights of the four coarse
neighbours of an output line against its fraction h of the way between two
coarse lines, and the smoothed tent they come from.

    python3 docs/plot_weights.py [OUT.png]

Needs NumPy and matplotlib (python3-numpy and python3-matplotlib on Debian).
The weights are computed here the way the library builds its tables (a tent
averaged over a smoothing window, sampled 3000 times, then normalised), in
single precision; the figure is for reading, the library's tables are the
reference. Also prints the table for scale 4.
"""

import os
import sys

import numpy

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the backend)

f32 = numpy.float32
OFFSETS = (-1, 0, 1, 2)


def sample_points():
    """The window's sample positions: -1, then 0.001 added 2999 times."""
    points = []
    d = f32(-1.0)
    step = f32(0.001)
    while d <= f32(2.0):
        points.append(d)
        d = f32(d + step)
    return numpy.array(points, dtype=f32)


D = sample_points()


def kernel(b, c):
    """Weight of the neighbour at offset b for an output line at fraction c,
    before normalising: the tent 1 - |b - d| averaged over d with the window
    (1 - (c - d)^2)^2 centred on c."""
    t = numpy.abs(f32(b) - D)
    tent = numpy.where(t >= 1, f32(0), f32(1) - t)
    s = (f32(c) - D) * (f32(c) - D)
    win = numpy.where(s >= 1, f32(0), (f32(1) - s) * (f32(1) - s))
    return f32(numpy.sum(win * tent, dtype=f32) / numpy.sum(win, dtype=f32))


def weights(h):
    k = [kernel(b, h) for b in OFFSETS]
    total = f32(f32(f32(k[1] + k[0]) + k[2]) + k[3])
    return [f32(v / total) for v in k]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "interpolation-weights.png")
    print("scale 4:   h   w(-1)     w(0)      w(+1)     w(+2)")
    for i in range(5):
        h = f32(i) * (f32(1) / f32(4))
        print(f"        {float(h):4.2f}  " + "  ".join(f"{float(w):.6f}" for w in weights(h)))

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2), dpi=100)
    hs = numpy.linspace(0.0, 1.0, 101, dtype=f32)
    table = numpy.array([weights(h) for h in hs])
    colours = ("#7a4ea3", "#1f77b4", "#2ca02c", "#d4a017")
    for index, offset in enumerate(OFFSETS):
        left.plot(hs, table[:, index], color=colours[index], label=f"coarse line {offset:+d}")
        marks = [f32(i) / f32(4) for i in range(5)]
        left.plot(marks, [weights(m)[index] for m in marks], "o", color=colours[index], markersize=4)
    left.set_xlabel("h: fraction of the way from coarse line 0 to line +1")
    left.set_ylabel("weight")
    left.set_title("Weights of the four neighbours (dots: scale 4)")
    left.set_xlim(0, 1)
    left.set_ylim(0, 0.75)
    left.grid(alpha=0.3)
    left.legend(loc="upper center", fontsize=8)

    # One coarse sample's share of the output along a line: its weight as
    # the output position moves from two lines before it to two after.
    xs = numpy.linspace(-2.0, 2.0, 401)
    share = []
    for x in xs:
        first = numpy.floor(x)
        h = f32(x - first)
        offset = int(-first)  # the sample at 0 is this tap of the segment starting at `first`
        share.append(weights(h)[offset + 1] if -1 <= offset <= 2 else 0.0)
    right.plot(xs, share, color="#1f77b4", label="smoothed (the library)")
    right.plot(xs, numpy.maximum(0.0, 1.0 - numpy.abs(xs)), "--", color="grey", label="plain linear")
    right.set_xlabel("output position, in coarse steps from the sample")
    right.set_ylabel("share of the sample")
    right.set_title("What one coarse sample adds along a line")
    right.set_xlim(-2, 2)
    right.set_ylim(0, 1.05)
    right.grid(alpha=0.3)
    right.legend(fontsize=8)

    fig.tight_layout()
    fig.savefig(out)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
