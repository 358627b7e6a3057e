#!/usr/bin/env python3
"""Checks that includes go one way: down the layers of each library, and
down the libraries (nkinstr < nkcore < nkpi_sys), the binding reaching the
engine through nkcore/nkcore.hpp only.

Each library's folders are listed lowest first; a file may include files of
its own folder and of folders listed before it, never of one listed after.
Tests, benchmarks and fuzz targets sit above everything and are not checked.
Prints one line per offending include and exits 1 if there is any.

    python3 scripts/check_layers.py [ROOT]
"""

import pathlib
import re
import sys

# Lowest first. A folder not listed here is an error, so that a new folder
# gets its place in the order when it is made.
LAYERS = {
    "nkinstr": [
        "support",  # containers, hashing, threads, text helpers: no IR
        "types",  # primary and aggregate types, the registry
        "ir",  # constants, operands, instructions, functions, modules, the error type
        "text/reader",  # lexer, grammars, parser state
        "text/printer",  # assembly text out
        "check",  # verification, SSA normalisation, flow analysis, type checking
        "encoding",  # the byte encoding
        "assembly",  # assembling sources into a verified module
    ],
    "nkcore": [
        "support",  # errors, opaque objects, slot and sharded maps, semantic versions
        "api",  # the caller's records
        "build",  # build information
        "reasoning",  # derivation strategies, the theorem library
        "ext",  # extension interfaces and registry, log records
        "container",  # the compiled module container
        ".",  # nkcore.hpp: the entry points and the records they take
        "instance",  # the instance, its module table, module and function contexts
        "driver",  # driving compiles and loads; the per-function checks
        "ext/nklog",  # the logging extension, an extension like any other
    ],
}

# Includes that go up the order on purpose, each with its reason. Any other
# upward include is an error.
ALLOWED_UPWARD = {
    (
        "nkcore/nkcore.hpp",
        "nkcore/ext/nklog/create_info.hpp",
    ): "the logging extension's create record is part of the entry points' records",
    ("nkcore/ext/plugin.cpp", "nkcore/ext/nklog/log_plugin.hpp"): "the registry lists the built-in logging extension",
    (
        "nkcore/instance/instance_modules.cpp",
        "nkcore/driver/function_checks.hpp",
    ): "inserting a module into the instance runs the per-function checks",
}

# Libraries lowest first: a library includes only itself and those before it.
LIBRARIES = ["nkinstr", "nkcore", "nkpi_sys"]

# What a library may include of each library below it, when not everything:
# the binding sees the engine through its entry header only.
ENTRY_HEADERS = {("nkpi_sys", "nkcore"): {"nkcore/nkcore.hpp"}}

SKIPPED_PARTS = {"tests"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"((nkinstr|nkcore|nkpi_sys)/[^"]+)"', re.M)


def layer_of(library, relative):
    """Index of the deepest listed folder holding `relative` (a path inside
    `library`), or None if no folder of the list holds it."""
    best = None
    for i, folder in enumerate(LAYERS.get(library, [])):
        holds = relative == folder or relative.startswith(folder + "/")
        if holds and (best is None or len(folder) > len(LAYERS[library][best])):
            best = i
    return best


def check(root):
    problems = []
    for library in LIBRARIES:
        for path in sorted((root / library).rglob("*")):
            if path.suffix not in (".hpp", ".cpp") or SKIPPED_PARTS & set(path.relative_to(root).parts):
                continue
            source = path.relative_to(root).as_posix()
            inner = path.relative_to(root / library).parent.as_posix()
            own_layer = layer_of(library, inner) if library in LAYERS else None
            if library in LAYERS and inner != "." and own_layer is None:
                problems.append(f"{source}: folder {library}/{inner} has no place in the layer list")
                continue
            for match in INCLUDE.finditer(path.read_text(encoding="utf-8")):
                target, target_library = match.group(1), match.group(2)
                if LIBRARIES.index(target_library) > LIBRARIES.index(library):
                    problems.append(f"{source}: includes {target} of {target_library}, a library above {library}")
                    continue
                allowed = ENTRY_HEADERS.get((library, target_library))
                if allowed is not None and target not in allowed:
                    problems.append(
                        f"{source}: includes {target}; {library} includes only {sorted(allowed)} of {target_library}"
                    )
                    continue
                if target_library != library or library not in LAYERS:
                    continue
                target_inner = pathlib.PurePosixPath(target).relative_to(library).parent.as_posix()
                target_layer = layer_of(library, target_inner)
                if own_layer is None:  # a file at the library's top, such as its entry header
                    continue
                if (source, target) in ALLOWED_UPWARD:
                    continue
                if target_layer is None or target_layer > own_layer:
                    problems.append(
                        f"{source}: includes {target}, which is in a layer above {library}/{LAYERS[library][own_layer]}"
                    )
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layer order")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
