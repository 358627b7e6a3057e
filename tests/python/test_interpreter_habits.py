"""Ordinary Python habits around the engine: a slow log callback with every
thread on one CPU, forked children, daemon threads still compiling at
interpreter exit, reference cycles through a callback, and Ctrl-C pressed
while a callback runs. The risky ones run in a child interpreter with a
timeout, so that a hang fails the test instead of stopping the suite."""

import gc
import pathlib
import signal
import subprocess
import sys

import nkpi

HERE = pathlib.Path(__file__).resolve().parent

PRELUDE = r"""
import os, signal, sys, time
from conftest import HELPED_INSTRUCTIONS, compile_info, create_info, generated_source
from nkpi import _sys
from nkpi.api.ext.nklog import LOGGER_EXTENSION_NAME, LogCreateInfoEXT, LogLevelEXT

def logged(callback):
    return _sys._nk_create_instance(
        create_info([LOGGER_EXTENSION_NAME], [LogCreateInfoEXT(LogLevelEXT.TRACE, callback)]))
"""


def run_child(code, timeout=180):
    try:
        return subprocess.run(
            [sys.executable, "-c", PRELUDE + code], cwd=HERE, capture_output=True, text=True, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        raise AssertionError("the child interpreter hung") from None


def test_a_slow_trace_callback_with_every_thread_on_one_cpu_does_not_hang():
    result = run_child(r"""
source = generated_source(HELPED_INSTRUCTIONS)
def slow(record):
    if record["message"].startswith(("Type checking function", "Serializing", "Deserializing")):
        time.sleep(0.003)
instance = logged(slow)
_sys._nk_compile_module(instance, compile_info(source))  # the helpers exist from here on
cpu = min(os.sched_getaffinity(0))
for task in os.listdir("/proc/self/task"):
    os.sched_setaffinity(int(task), {cpu})
for _ in range(3):
    _sys._nk_load_module(instance, _sys._nk_compile_module(instance, compile_info(source)))
print("ok")
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_forty_forked_children_compile_at_trace_level():
    result = run_child(r"""
source = generated_source(HELPED_INSTRUCTIONS)
records = []
_sys._nk_compile_module(logged(records.append), compile_info(source))  # the parent's helpers run now
for k in range(40):
    pid = os.fork()
    if pid == 0:
        signal.alarm(60)  # a hang becomes a failed child
        try:
            child = logged(records.append)
            _sys._nk_load_module(child, _sys._nk_compile_module(child, compile_info(source)))
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, (k, status)
print("ok")
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_daemon_threads_compiling_at_exit_let_the_interpreter_end_cleanly():
    code = r"""
import logging, threading
import nkpi
logging.basicConfig(level=1, stream=open(os.devnull, "w"))
source = generated_source(HELPED_INSTRUCTIONS)
def loop():
    engine = nkpi.create_instance(log_level="trace", forward_logs=True)
    while True:
        engine.load(engine.compile_string(source, "loop.nkir"))
for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.5)
print("ok")
"""
    for run in range(5):
        result = run_child(code, timeout=120)
        assert result.returncode == 0, (run, result.returncode, result.stderr[-2000:])
        assert result.stdout.strip() == "ok"


def test_instances_in_reference_cycles_are_collected():
    torn_down = []

    class Owner:
        def __init__(self):
            self.engine = nkpi.create_instance(log_level="trace", log_callback=self.on_log)

        def on_log(self, record):
            if record["message"].startswith("Tearing down InstanceContext"):
                torn_down.append(record["message"])

    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(50):
            Owner()
        assert torn_down == []  # held by their cycles
        gc.collect()
    finally:
        if was_enabled:
            gc.enable()
    assert len(torn_down) == 50


def test_ctrl_c_in_a_slow_callback_ends_the_call_with_keyboard_interrupt():
    code = (
        PRELUDE
        + r"""
source = generated_source(HELPED_INSTRUCTIONS)
def slow(record):
    if record["message"].startswith("Type checking function"):
        print("checking", flush=True)
        time.sleep(0.02)
instance = logged(slow)
try:
    _sys._nk_compile_module(instance, compile_info(source))
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""
    )
    child = subprocess.Popen(
        [sys.executable, "-c", code], cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "checking"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.strip().splitlines()[-1] == "interrupted"
