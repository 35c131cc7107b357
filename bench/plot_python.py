"""matplotlib's Agg backend beside vx::CPlot: the charts of bench/plot.cpp's BM_Chart cases, 960 x 640
pixels (figure 9.6 x 6.4 inches at 100 dpi), points 5 pixels across, the same data, each drawn and
written as a PNG; and the peak resident memory of a process that draws one.

Usage: python3 bench/plot_python.py [BENCH_JSON]
BENCH_JSON is the --benchmark_out file of a bench_plot run (JSON); with it the ratios are printed too."""
import json
import os
import statistics
import subprocess
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

POINT_PIXELS = 5
DPI = 100
# A marker's size is its area in points squared; a point is DPI / 72 pixels.
MARKER_AREA = (POINT_PIXELS * 72 / DPI) ** 2

CASES = [
    ("BM_Chart/scatter/100000", "scatter", 100000),
    ("BM_Chart/scatter/1000000", "scatter", 1000000),
    ("BM_Chart/mapped/100000", "mapped", 100000),
    ("BM_Chart/mapped/1000000", "mapped", 1000000),
    ("BM_Chart/histogram/1000000", "histogram", 1000000),
    ("BM_Chart/dodged/100000", "dodged", 100000),
]


def data_of(kind, n):
    random = np.random.default_rng(1)
    if kind in ("scatter", "mapped"):
        return {"x": random.random(n), "y": random.random(n), "z": random.random(n)}
    if kind == "histogram":
        return {"x": random.standard_normal(n)}
    return {"c": np.floor(random.random(n) * 10), "g": np.floor(random.random(n) * 4)}


def draw(kind, data, path):
    """One chart, drawn and written as a PNG."""
    figure = plt.figure(figsize=(9.6, 6.4), dpi=DPI)
    axes = figure.add_subplot()
    if kind == "scatter":
        axes.scatter(data["x"], data["y"], s=MARKER_AREA, linewidths=0, color=(47 / 255, 107 / 255, 1))
    elif kind == "mapped":
        axes.scatter(data["x"], data["y"], s=MARKER_AREA, linewidths=0, c=data["z"])
    elif kind == "histogram":
        axes.hist(data["x"], bins=30)
    else:
        levels = np.arange(10)
        groups = np.arange(4)
        width = 0.9 / len(groups)
        for g in groups:
            counts = np.bincount(data["c"][data["g"] == g].astype(int), minlength=len(levels))
            axes.bar(levels + (g - (len(groups) - 1) / 2) * width, counts, width)
    figure.savefig(path, dpi=DPI)
    plt.close(figure)


def seconds_per_chart(kind, data, path):
    """The median of several timed draws."""
    times = []
    began = time.perf_counter()
    while len(times) < 3 or (len(times) < 10 and time.perf_counter() - began < 5.0):
        start = time.perf_counter()
        draw(kind, data, path)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak_resident_kib():
    """This process's peak resident memory (VmHWM) in KiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def peak_mib(kind, n, path):
    """The peak resident memory of a fresh interpreter that makes the data and draws the chart once."""
    out = subprocess.run([sys.executable, __file__, "--draw-once", kind, str(n), path], check=True,
                         capture_output=True, text=True).stdout
    return int(out.split()[-1]) / 1024


def native_figures(path):
    """bench_plot's milliseconds and peaks by benchmark name, from its JSON output."""
    with open(path) as source:
        report = json.load(source)
    out = {}
    for b in report["benchmarks"]:
        if b["name"].startswith("BM_Chart/"):
            scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b.get("time_unit", "ms")]
            name = b["name"].split("/real_time")[0]
            out[name] = (b["real_time"] * scale, b.get("peak_MiB", float("nan")))
    return out


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--draw-once":
        draw(sys.argv[2], data_of(sys.argv[2], int(sys.argv[3])), sys.argv[4])
        print(peak_resident_kib())
        return
    native = native_figures(sys.argv[1]) if len(sys.argv) > 1 else {}
    load = open("/proc/loadavg").read().split()[:3]
    print(f"matplotlib {matplotlib.__version__} (Agg), draw + PNG; load average {' '.join(load)}")
    header = f"{'case':<28} {'Agg ms':>9} {'Agg MiB':>9}"
    if native:
        header += f" {'CPlot ms':>9} {'CPlot MiB':>10} {'CPlot / Agg':>12}"
    print(header)
    path = f"/tmp/bench_plot_python_{os.getpid()}.png"
    for name, kind, n in CASES:
        data = data_of(kind, n)
        seconds = seconds_per_chart(kind, data, path)
        line = f"{name:<28} {seconds * 1e3:9.1f} {peak_mib(kind, n, path):9.1f}"
        if name in native:
            ms, mib = native[name]
            line += f" {ms:9.1f} {mib:10.1f} {ms / (seconds * 1e3):11.2f}x"
        print(line)
    if os.path.exists(path):
        os.remove(path)


if __name__ == "__main__":
    main()
