#!/usr/bin/env python3
"""Turns the library benchmarks' JSON output into the figures and ratios the
performance targets are stated in. Each benchmark counts with its fastest
repetition (CPU time).

usage: ratios.py FRAMES_JSON DECODE_JSON
"""
import json
import sys


def fastest(path):
    """Per benchmark name: (cpu ns per iteration, the run's counters)."""
    with open(path) as f:
        report = json.load(f)
    best = {}
    for run in report["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run.get("run_name", run["name"])
        unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
        ns = run["cpu_time"] * unit
        if name not in best or ns < best[name][0]:
            best[name] = (ns, run)
    return best


def main():
    frames = fastest(sys.argv[1])
    decode = fastest(sys.argv[2])
    grids = ["185x105", "32x24"]
    scales = [1, 4, 8]
    contents = ["forces", "labels3", "labels10", "labelsonly"]
    checks = []

    print("Frames: CPU time per frame, output megacells per second, and ratios to the anchors")
    print(f"{'grid':8} {'scale':>5} {'content':11} {'ns/frame':>11} {'Mcells/s':>9} {'/resize':>8} {'/memcpy':>8}")
    for grid in grids:
        for scale in scales:
            suffix = f"{grid}/scale:{scale}"
            resize = frames[f"resize/{suffix}"][0]
            copy = frames[f"memcpy/{suffix}"][0]
            cells = ((int(grid.split("x")[0]) - 1) * scale + 1) * ((int(grid.split("x")[1]) - 1) * scale + 1)
            for anchor, ns in (("resize", resize), ("memcpy", copy)):
                print(f"{grid:8} {scale:5} {anchor:11} {ns:11.0f} {cells / ns * 1e3:9.0f}")
            times = {}
            for content in contents:
                ns = frames[f"frame/{suffix}/{content}"][0]
                times[content] = ns
                print(f"{grid:8} {scale:5} {content:11} {ns:11.0f} {cells / ns * 1e3:9.0f} "
                      f"{ns / resize:8.2f} {ns / copy:8.2f}")
            if scale in (4, 8):
                checks.append((f"forces only / resize, {suffix}", times["forces"] / resize, "<=", 0.5))
            checks.append((f"forces+labels (10) / resize, {suffix}", times["labels10"] / resize, "<", 1.0))
            if scale == 8 and grid == "185x105":
                checks.append((f"forces+labels (10) / memcpy, {suffix}", times["labels10"] / copy, "<=", 3.0))
            if scale == 1:
                for content in ("labels3", "labels10", "labelsonly"):
                    checks.append((f"{content} / forces only, {suffix}", times[content] / times["forces"], "<=", 2.0))

    print()
    print("Decoding alone (both sections, no expansion). /memcpy: against copying both")
    print("coarse grids (five bytes per cell), which is memcpy/GRID/scale:1; dense")
    print("frames carry a value in every cell.")
    for name, (ns, run) in sorted(decode.items()):
        rate = run["bytes_per_second"] / 1e9
        grid = name.split("/")[1]
        copy = frames[f"memcpy/{grid}/scale:1"][0]
        print(f"{name:28} {ns:9.0f} ns/frame {run['frame_bytes']:7.0f} bytes/frame {rate:6.2f} GB/s "
              f"{ns / copy:6.2f} /memcpy")
        if name.startswith("decode/"):
            checks.append((f"decoding GB/s, {name}", rate, ">=", 1.0))

    print()
    print("Targets")
    for text, value, relation, limit in checks:
        met = {"<=": value <= limit, "<": value < limit, ">=": value >= limit}[relation]
        print(f"  {'met' if met else 'MISSED':6} {value:6.2f} {relation:2} {limit:4.2f}  {text}")

if __name__ == "__main__":
    main()
