"""The command line's warning options: ``-Werror`` turns warnings into
errors, ``-Wno-NAME`` silences one warning, ``-WNAME`` turns it back on and
``-Wno-error`` undoes ``-Werror``; later options win."""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field
from typing import List, Sequence, Set

from .lint import WARNING_NAMES, Warned

__all__ = ["WarningOptions", "add_warning_arguments", "parse_warning_options", "summary"]


@dataclass
class WarningOptions:
    werror: bool = False
    disabled: Set[str] = field(default_factory=set)


def add_warning_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "-W",
        dest="warning_options",
        action="append",
        default=[],
        metavar="OPTION",
        help="-Werror: warnings are errors; -Wno-NAME: no NAME warnings; -WNAME: NAME warnings again "
        f"(names: {', '.join(WARNING_NAMES)})",
    )


def parse_warning_options(options: Sequence[str]) -> WarningOptions:
    """The options in order; ValueError names the first unknown one."""
    parsed = WarningOptions()
    for option in options:
        name = option.removeprefix("no-")
        enable = name == option
        if name == "error":
            parsed.werror = enable
        elif name in WARNING_NAMES:
            if enable:
                parsed.disabled.discard(name)
            else:
                parsed.disabled.add(name)
        else:
            raise ValueError(f"unknown warning option '-W{option}' (warnings: {', '.join(WARNING_NAMES)})")
    return parsed


def summary(warned: Sequence[Warned], as_errors: bool) -> str:
    """The last line after the warnings: how many, and in which sources."""
    count = len(warned)
    files: List[str] = []
    for w in warned:
        if w.shown_file not in files:
            files.append(w.shown_file)
    if as_errors:
        return f"{count} error{'s' if count != 1 else ''} (warnings treated as errors) in {', '.join(files)}"
    return f"{count} warning{'s' if count != 1 else ''} in {', '.join(files)}"
