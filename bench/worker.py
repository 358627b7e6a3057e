"""Runs one timed step in its own process and prints a JSON line.

Steps: nk-compile, nk-load (our toolchain through nkpi._sys), lite-compile
(llvmlite parse_assembly + verify + as_bitcode), lite-load (parse_bitcode +
verify). The timing covers the step itself, not interpreter start-up: its
wall time, and the CPU time of every thread of the process over that span.

`tool ARGV...` runs an external tool and reports the same figures for it.
Peak memory is the process's own high-water mark (VmHWM), not ru_maxrss,
which carries over the peak of the bench process that started it.

nk-compile-phases and nk-load-phases run our steps with the helper threads
off and the engine's phase timer on, and add each phase's CPU seconds.
"""

import json
import resource
import sys
import time


class Span:
    """Wall and process CPU time (all threads) of a `with` block."""

    def __enter__(self):
        self.wall, self.cpu = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *exc):
        self.wall = time.perf_counter() - self.wall
        self.cpu = time.process_time() - self.cpu


def nk_instance(sys_mod):
    from nkpi import application_info
    from nkpi.api import InstanceCreateInfo

    return sys_mod._nk_create_instance(InstanceCreateInfo(application_info("bench"), [], 0, []))


class PhasedSpan(Span):
    """A Span that also times the engine's phases on this thread."""

    def __enter__(self):
        from nkpi import _sys

        _sys._nk_start_phase_timing()
        return super().__enter__()

    def __exit__(self, *exc):
        from nkpi import _sys

        super().__exit__(*exc)
        self.phases = _sys._nk_stop_phase_timing()


def nk_compile(src, out, span_type=Span):
    from nkpi import _sys
    from nkpi.api import ModuleCompileInfo, ModuleSourceInfo, ModuleSourceType

    text = open(src).read()
    inst = nk_instance(_sys)
    info = ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, src, text)])
    with span_type() as span:
        data = _sys._nk_compile_module(inst, info)
    open(out, "wb").write(data)
    return span, len(data)


def nk_load(src, _out, span_type=Span):
    from nkpi import _sys

    data = open(src, "rb").read()
    inst = nk_instance(_sys)
    # The module stays alive past the span, as llvmlite's does in lite_load:
    # both steps are timed without freeing what they built.
    with span_type() as span:
        module = _sys._nk_load_module(inst, data)
    del module
    return span, 0


def phased(step):
    def run(src, out):
        from nkpi import _sys

        _sys._nk_set_helpers_enabled(False)
        return step(src, out, PhasedSpan)

    return run


def lite_compile(src, out):
    import llvmlite.binding as llvm

    text = open(src).read()
    with Span() as span:
        mod = llvm.parse_assembly(text)
        mod.verify()
        bc = mod.as_bitcode()
    open(out, "wb").write(bc)
    return span, len(bc)


def lite_load(src, _out):
    import llvmlite.binding as llvm

    bc = open(src, "rb").read()
    with Span() as span:
        mod = llvm.parse_bitcode(bc)
        mod.verify()
    return span, 0


def peak_rss_kb():
    """This process's own peak resident set (VmHWM). ru_maxrss would also
    count the bench's own peak at the time it started the worker: the kernel
    carries a parent's high-water mark over fork and exec."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def run_tool(argv):
    """Runs an external tool from this small process, so that its peak RSS
    (from wait4) carries over at most this process's few MB, not the
    bench's; prints wall, CPU and peak like a step."""
    import os
    import subprocess

    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    err = proc.stderr.read()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: {err.decode()[:2000]}")
    return {"seconds": wall, "cpu_seconds": usage.ru_utime + usage.ru_stime, "bytes": 0, "maxrss_kb": usage.ru_maxrss}


STEPS = {
    "nk-compile": nk_compile,
    "nk-load": nk_load,
    "lite-compile": lite_compile,
    "lite-load": lite_load,
    "nk-compile-phases": phased(nk_compile),
    "nk-load-phases": phased(nk_load),
}

if __name__ == "__main__":
    if sys.argv[1] == "tool":
        print(json.dumps(run_tool(sys.argv[2:])))
        sys.exit(0)
    step, src, out = sys.argv[1], sys.argv[2], sys.argv[3]
    span, size = STEPS[step](src, out)
    result = {"seconds": span.wall, "cpu_seconds": span.cpu, "bytes": size, "maxrss_kb": peak_rss_kb()}
    if hasattr(span, "phases"):
        result["phases"] = span.phases
    print(json.dumps(result))
