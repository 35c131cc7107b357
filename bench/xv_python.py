"""CPython's ast.parse beside the script parser: Python modules of 1 to 16 MiB made of the same units as
bench/xv.cpp's, and the sum 1 + 1 + ... + 1 of 10^4 and 10^5 terms.

Usage: python3 bench/xv_python.py [BENCH_JSON]
BENCH_JSON is the --benchmark_out file of a bench_xv run (JSON); with it the ratios are printed too."""
import ast
import json
import statistics
import sys
import threading
import time

SIZES_MIB = [1, 2, 4, 8, 16]
TERMS = [10000, 100000]


def unit(n):
    i = str(n)
    return (
        f"v{i} = {i} + 2 * w\n"
        f"total = total + v{i} - 1\n"
        f"def f{i}(a, b=2):\n"
        "    x = a + b\n"
        "    if x > 10:\n"
        "        return x\n"
        "    else:\n"
        "        return b\n"
        f"class C{i}:\n"
        "    n = 1\n"
        "    def __init__(self, x):\n"
        "        self.n = x\n"
        "    def area(self, w=1, h=2):\n"
        "        return w * h\n"
        "for _ in range(0, 10):\n"
        "    total = total + _\n"
        "while k < 5:\n"
        "    k = k + 1\n"
        f'print(f{i}(1, v{i}), "unit {i}")\n'
    )


# The script parser reads at most this many bytes, one short of 16 MiB; both sides stop there.
MAX_SOURCE_SIZE = 16777215


def module_text(size):
    """Whole units up to size bytes."""
    size = min(size, MAX_SOURCE_SIZE)
    parts, length, n = [], 0, 0
    while True:
        part = unit(n)
        if length + len(part) > size:
            return "".join(parts)
        parts.append(part)
        length += len(part)
        n += 1


def sum_text(terms):
    return "1" + " + 1" * (terms - 1)


def seconds_per_parse(text, mode):
    """The median of several timed parses."""
    times = []
    runs = 0
    began = time.perf_counter()
    while runs < 3 or (runs < 20 and time.perf_counter() - began < 2.0):
        start = time.perf_counter()
        ast.parse(text, mode=mode)
        times.append(time.perf_counter() - start)
        runs += 1
    return statistics.median(times)


def deep_seconds_per_parse(text, mode):
    """As seconds_per_parse, for trees deeper than the default recursion limit allows: the limit raised,
    on a thread with a stack large enough for it."""
    result = {}

    def run():
        try:
            result["seconds"] = seconds_per_parse(text, mode)
        except BaseException as error:  # handed to the caller
            result["error"] = error

    limit = sys.getrecursionlimit()
    threading.stack_size(1 << 30)
    sys.setrecursionlimit(1 << 20)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    finally:
        sys.setrecursionlimit(limit)
        threading.stack_size(0)
    if "error" in result:
        raise result["error"]
    return result["seconds"]


def native_figures(path):
    """bench_xv's bytes per second by benchmark name, from its JSON output."""
    with open(path) as source:
        report = json.load(source)
    return {b["name"]: b["bytes_per_second"] for b in report["benchmarks"] if "bytes_per_second" in b}


def main():
    native = native_figures(sys.argv[1]) if len(sys.argv) > 1 else {}
    load = open("/proc/loadavg").read().split()[:3]
    print(f"CPython {sys.version.split()[0]} ast.parse; load average {' '.join(load)}")
    cases = [(f"BM_Module/{mib}", module_text(mib << 20), "exec") for mib in SIZES_MIB]
    cases += [(f"BM_Sum/{terms}", sum_text(terms), "eval") for terms in TERMS]
    header = f"{'case':<22} {'ast.parse MB/s':>15} {'ms':>9}"
    if native:
        header += f" {'xv MB/s':>10} {'xv / ast.parse':>15}"
    print(header)
    for name, text, mode in cases:
        size = len(text.encode())
        label = name
        try:
            seconds = seconds_per_parse(text, mode)
        except RecursionError as error:
            # The sum nests one BinOp per term; the default limit stops ast.parse.
            print(f"{name:<22} failed at the default recursion limit: {error}")
            seconds = deep_seconds_per_parse(text, mode)
            label += " (deep)"
        rate = size / seconds / 1e6
        line = f"{label:<22} {rate:15.2f} {seconds * 1e3:9.2f}"
        if name in native:
            xv = native[name] / 1e6
            line += f" {xv:10.2f} {xv / rate:14.2f}x"
        print(line)


if __name__ == "__main__":
    main()
