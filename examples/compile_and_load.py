"""Compiles and loads the example programs with nkpi's friendly API.

    python examples/compile_and_load.py [--verbose] [FILE.nkir ...]

Without files it takes every ``*.nkir`` beside this script. For each source
it compiles a module, lists the module's functions without loading it, loads
it, and checks that its disassembly compiles again; then it compiles all the
sources as one module, and last shows what a compile error looks like.
Exit status: 0 when every source compiled and loaded, 1 otherwise.
"""

from __future__ import annotations

import argparse
import logging
import sys
from pathlib import Path
from typing import List, Optional, Sequence

import nkpi

#: A source with a misspelt instruction variant, to show a located error.
BROKEN = """\
define i64 twice(%x: i64) {
entry:
  %y: i64 = iadd.wrp %x, %x
  ret %y
}
"""


def show_example(engine: nkpi.Engine, path: Path) -> bool:
    """Compiles, inspects and loads one source; False (after printing why)
    when any step fails."""
    try:
        data = engine.compile_files([path])
        # The names come straight from the container: nothing is loaded yet.
        # They are in UUID order, which differs from compile to compile.
        names = sorted(name or "<unnamed>" for name in engine.function_names(data))
        engine.load(data)
        # Disassembly is assembly text again: it compiles back to a module with the same function names.
        again = engine.compile_string(engine.disassemble(data), f"{path.name} (disassembled)")
    except (nkpi.CompileError, nkpi.LoadError) as error:
        print(f"{path.name}: {type(error).__name__}")
        print(error.rendered(colour=sys.stdout.isatty()))
        return False
    same = sorted(name or "<unnamed>" for name in engine.function_names(again)) == names
    print(f"{path.name}: {len(names)} functions: {', '.join(names)}")
    print(f"{path.name}: disassembly compiles back with the same function names: {'yes' if same else 'NO'}")
    return same


def show_all_together(engine: nkpi.Engine, paths: Sequence[Path]) -> bool:
    """Sources compiled together make one module; a call may name a function
    of an earlier source."""
    try:
        data = engine.compile_files(paths)
        engine.load(data)
    except (nkpi.CompileError, nkpi.LoadError) as error:
        print(f"all together: {error}")
        return False
    print(f"all together: {len(engine.function_names(data))} functions in one module of {len(paths)} sources")
    return True


def show_compile_error(engine: nkpi.Engine) -> None:
    """What a failed compile carries: located diagnostics and the engine's own text."""
    try:
        engine.compile_string(BROKEN, "broken.nkir")
    except nkpi.CompileError as error:
        for d in error.diagnostics:
            print(f"diagnostic: {d.file}:{d.line}:{d.column}-{d.end_column}: {d.message}")
        print(error)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", type=Path, metavar="FILE.nkir")
    parser.add_argument("--verbose", action="store_true", help="show the engine's info records on standard error")
    args = parser.parse_args(argv)
    paths = args.files or sorted(Path(__file__).resolve().parent.glob("*.nkir"))

    if args.verbose:
        logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
        engine = nkpi.Engine(log_level="info", forward_logs=True)
    else:
        engine = nkpi.Engine()

    ok = all([show_example(engine, path) for path in paths])
    ok = show_all_together(engine, paths) and ok
    show_compile_error(engine)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
