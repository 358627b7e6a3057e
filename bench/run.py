"""Times our compile and load against LLVM's tools and llvmlite, interleaved, in one run.

For each size the generator writes the same program as our assembly and as
LLVM IR. Every measurement runs in a fresh process (so peak memory is that
step's alone) and the tools take turns within each repetition, so machine
drift hits all of them alike. Reports medians of wall and CPU time (all
threads), instructions per second, the ratios the toolchain is held to (by
wall and by CPU time), peak memory and output sizes, for each shape of
program (see gen.py: long loops, many small functions, type-heavy code).

    python3 bench/run.py --sizes 10000 100000 1000000 --reps 3
    python3 bench/run.py --shapes small types --sizes 100000 --phases

--phases adds a run of our compile and load per repetition with the helper
threads off and the engine's phase timer on, and prints each phase's median
CPU time (the phases of one thread, so the whole work is seen; only a
module of 262,144 instructions or more is still compressed on zstd's own
worker, whose time "compress" then leaves out).

Setting up: the package nkpi built (PYTHONPATH pointing at the build's
python folder, e.g. build/bench/python), llvmlite from pip
(`pip install llvmlite`) and LLVM's `llvm-as` and `opt` on the PATH (the
Debian/Ubuntu package `llvm`). Measure in an optimised tree of its own:

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_PYTHON=ON \
        -DPython_EXECUTABLE=$(command -v python3) && cmake --build build/bench
    PYTHONPATH=$PWD/build/bench/python python3 bench/run.py
"""

from __future__ import annotations

import argparse
import itertools
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from gen import SHAPES, generate  # noqa: E402


def run_process(argv: list[str]) -> tuple[float, float, int, bytes]:
    """Wall time, CPU time (user + system, all threads) and peak RSS (KiB) of one child process."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    dt = time.perf_counter() - t0
    out, err = proc.stdout.read(), proc.stderr.read()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {err.decode()[:2000]}")
    return dt, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out


def run_tool(argv: list[str]) -> tuple[float, float, int]:
    """Wall, CPU and peak RSS of one external tool, started by a worker: a
    child of this process would carry over this process's own peak RSS (the
    generated programs) in its ru_maxrss."""
    *_, stdout = run_process([sys.executable, str(HERE / "worker.py"), "tool", *argv])
    r = json.loads(stdout)
    return r["seconds"], r["cpu_seconds"], r["maxrss_kb"]


def worker(step: str, src: Path, out: Path) -> dict:
    *_, stdout = run_process([sys.executable, str(HERE / "worker.py"), step, str(src), str(out)])
    return json.loads(stdout)


def measure(shape: str, size: int, reps: int, workdir: Path, phases: bool) -> dict:
    prog = generate(size, shape=shape)
    stem = workdir / f"{shape}{size}"
    nk, ll = stem.with_suffix(".nkir"), stem.with_suffix(".ll")
    nk.write_text("\n".join(prog.nk) + "\n")
    ll.write_text("\n".join(prog.ll) + "\n")
    container, bc_as, bc_lite = stem.with_suffix(".nkmod"), stem.with_suffix(".bc"), stem.with_suffix(".lite.bc")
    times: dict[str, list[float]] = {}
    cpu: dict[str, list[float]] = {}
    rss: dict[str, list[int]] = {}
    phase_cpu: dict[str, dict[str, list[float]]] = {}

    def record_phases(name: str, kind: str, src: Path, out: Path) -> None:
        r = worker(kind, src, out)
        steps = phase_cpu.setdefault(name, {})
        for phase, seconds in r["phases"]:
            steps.setdefault(phase, []).append(seconds)
        steps.setdefault("(whole call)", []).append(r["cpu_seconds"])

    def record(name: str, seconds: float, cpu_seconds: float, kb: int) -> None:
        times.setdefault(name, []).append(seconds)
        cpu.setdefault(name, []).append(cpu_seconds)
        rss.setdefault(name, []).append(kb)

    def step(name: str, kind: str, src: Path, out: Path) -> None:
        r = worker(kind, src, out)
        record(name, r["seconds"], r["cpu_seconds"], r["maxrss_kb"])

    for _ in range(reps):
        step("nk compile", "nk-compile", nk, container)
        record("llvm-as", *run_tool(["llvm-as", "-opaque-pointers", str(ll), "-o", str(bc_as)]))
        step("llvmlite parse+verify+bitcode", "lite-compile", ll, bc_lite)
        step("nk load", "nk-load", container, container)
        record("opt verify (bitcode)", *run_tool(["opt", "-opaque-pointers", "-verify", "-disable-output", str(bc_as)]))
        step("llvmlite parse_bitcode+verify", "lite-load", bc_lite, bc_lite)
        if phases:
            record_phases("nk compile", "nk-compile-phases", nk, container)
            record_phases("nk load", "nk-load-phases", container, container)
    return {
        "shape": shape,
        "instructions": prog.instructions,
        "phases": {
            step: {phase: statistics.median(v) for phase, v in steps.items()} for step, steps in phase_cpu.items()
        },
        "median": {k: statistics.median(v) for k, v in times.items()},
        "cpu": {k: statistics.median(v) for k, v in cpu.items()},
        "rss_mb": {k: max(v) / 1024 for k, v in rss.items()},
        "sizes": {
            "container": container.stat().st_size,
            "bitcode (llvm-as)": bc_as.stat().st_size,
            "source .nkir": nk.stat().st_size,
            "source .ll": ll.stat().st_size,
        },
    }


def report_phases(r: dict) -> None:
    """Each phase's median CPU time; what the phases leave of the whole call is the glue between them."""
    for step, phases in r["phases"].items():
        whole = phases.pop("(whole call)")
        print(f"phases of {step} (helpers off, CPU ms):")
        for phase, seconds in sorted(phases.items(), key=lambda item: -item[1]):
            print(f"  {phase:24} {seconds * 1e3:10.1f}  {100 * seconds / whole:5.1f}%")
        print(f"  {'(outside phases)':24} {(whole - sum(phases.values())) * 1e3:10.1f}")
        print(f"  {'whole call':24} {whole * 1e3:10.1f}")


def report(results: dict[tuple[str, int], dict]) -> None:
    for (shape, _), r in results.items():
        n = r["instructions"]
        print(f"\n== {shape}: {n} instructions ==")
        print(f"{'step':34} {'wall s':>10} {'cpu s':>10} {'instr/s':>14} {'peak MB':>9}")
        for name, t in r["median"].items():
            print(f"{name:34} {t:10.4f} {r['cpu'][name]:10.4f} {n / t:14,.0f} {r['rss_mb'][name]:9.1f}")
        m, c = r["median"], r["cpu"]
        print("ratios, wall / cpu (higher = ours faster):")
        for label, theirs, ours in (
            ("compile vs llvmlite parse+verify+bitcode", "llvmlite parse+verify+bitcode", "nk compile"),
            ("compile vs llvm-as", "llvm-as", "nk compile"),
            ("load vs llvmlite parse_bitcode+verify", "llvmlite parse_bitcode+verify", "nk load"),
            ("load vs opt verify", "opt verify (bitcode)", "nk load"),
        ):
            print(f"  {label + ':':42} {m[theirs] / m[ours]:5.2f}x / {c[theirs] / c[ours]:5.2f}x")
        print("output sizes (bytes): " + ", ".join(f"{k} {v:,}" for k, v in r["sizes"].items()))
        report_phases(r)
    keys = sorted(results)
    for small, big in itertools.pairwise(keys):
        if small[0] != big[0]:
            continue
        factor = results[big]["instructions"] / results[small]["instructions"]
        for step in ("nk compile", "nk load"):
            growth = results[big]["median"][step] / results[small]["median"][step]
            print(f"scaling {small[0]} {step}: x{growth:.2f} time for x{factor:.1f} instructions")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument(
        "--shapes",
        nargs="+",
        choices=sorted(SHAPES),
        default=list(SHAPES),
        help="the shapes of program to measure (default: all)",
    )
    ap.add_argument("--phases", action="store_true", help="also time each phase of our compile and load (helpers off)")
    ap.add_argument("--workdir", type=Path, default=HERE / "out")
    args = ap.parse_args()
    args.workdir.mkdir(parents=True, exist_ok=True)
    results = {
        (shape, size): measure(shape, size, args.reps, args.workdir, args.phases)
        for shape in args.shapes
        for size in args.sizes
    }
    report(results)


if __name__ == "__main__":
    main()
