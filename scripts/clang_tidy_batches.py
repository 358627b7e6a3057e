"""Runs clang-tidy over sources in batches that share their headers.

Almost all of clang-tidy's time on one source goes to matching its checks
against the headers it includes (the standard library, fmt, GoogleTest,
Boost), whose findings are then thrown away; the source's own code is a small
part. Sources compiled with the same flags are therefore checked together:
one generated file per batch includes up to BATCH_SIZE of them, so those
headers are parsed and matched once per batch instead of once per source.
The batch's sources are reported like headers (HeaderFilterRegex in
.clang-tidy covers them). Sources that do not compile beside the others of
their batch (two of them define the same name in their anonymous namespaces,
say) are found by parsing the batch first and go to a later batch; a batch
that still does not compile is checked again source by source, so batching
never hides a finding.

    python3 scripts/clang_tidy_batches.py BUILD_DIR JOBS SOURCE...
"""

import itertools
import json
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

BATCH_SIZE = 10
# The build's -Werror is for GCC's warnings; clang's own (which .clang-tidy
# leaves out) would otherwise fail the check, and only in NK_WERROR builds.
TIDY = ["clang-tidy", "--quiet", "--extra-arg=-Wno-unknown-warning-option", "--extra-arg=-Wno-error"]
# Parsing alone: one check that only watches the preprocessor costs nothing.
PARSE_ONLY = ["--checks=-*,bugprone-suspicious-include", "--extra-arg=-ferror-limit=0"]
COMPILE_ERROR = "[clang-diagnostic-error]"
WARNING_COUNT = re.compile(r"\d+ (warnings?|errors?)( and \d+ errors?)? generated\.")
ERROR_PLACE = re.compile(r"^(/[^:]+):\d+:\d+: error: ", re.MULTILINE)


class Group:
    """Sources compiled in one directory with the same flags."""

    def __init__(self, directory: str, flags: list[str]) -> None:
        self.directory, self.flags = directory, flags


Batch = tuple[Group, list[str]]


def flags_of(entry: dict) -> list[str]:
    """The entry's compiler arguments without the compiler, its output and its input."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c" and arg != entry["file"]:
            kept.append(arg)
    return kept


def group_sources(entries: dict[str, dict], sources: list[str]) -> list[Batch]:
    groups: dict[tuple[str, str], Batch] = {}
    for source in sorted(sources):
        entry = entries[source]
        flags = flags_of(entry)
        key = (entry["directory"], shlex.join(flags))
        groups.setdefault(key, (Group(entry["directory"], flags), []))[1].append(source)
    return list(groups.values())


def chunks(group: Group, members: list[str]) -> list[Batch]:
    """Even chunks of at most BATCH_SIZE, neighbours (which share most headers) together."""
    count = -(-len(members) // BATCH_SIZE)
    size = len(members)
    return [(group, members[i * size // count : (i + 1) * size // count]) for i in range(count)]


class Runner:
    def __init__(self, build: Path) -> None:
        self.build, self.out_dir, self.numbers = build, build / "tidy", itertools.count()
        self.out_dir.mkdir(exist_ok=True)

    def write(self, sources: list[str]) -> Path:
        path = self.out_dir / f"batch{next(self.numbers):03d}.cpp"
        # The generated file includes sources on purpose.
        path.write_text("".join(f'#include "{s}"  // NOLINT(bugprone-suspicious-include)\n' for s in sources))
        return path

    def tidy(self, group: Group, file: Path | str, extra: tuple[str, ...] = ()) -> tuple[int, str]:
        command = [*TIDY, *extra, str(file), "--", *group.flags]
        done = subprocess.run(command, cwd=group.directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # "N warnings generated." counts the findings dropped in other headers.
        lines = done.stdout.splitlines(keepends=True)
        return done.returncode, "".join(line for line in lines if not WARNING_COUNT.fullmatch(line.rstrip("\n")))

    def misfits(self, batch: Batch) -> set[str]:
        """The sources of the batch that do not compile after the ones before them."""
        group, sources = batch
        if len(sources) == 1:
            return set()
        _, output = self.tidy(group, self.write(sources), PARSE_ONLY)
        return set(ERROR_PLACE.findall(output)) & set(sources[1:])

    def check(self, batch: Batch) -> tuple[int, str]:
        group, sources = batch
        code, output = self.tidy(group, self.write(sources))
        if COMPILE_ERROR not in output or len(sources) == 1:
            return code, output
        worst, outputs = 0, [f"clang-tidy: {', '.join(sources)} do not compile as one file; checking each alone\n"]
        for source in sources:
            code, output = self.tidy(group, source)
            worst = worst or code
            outputs.append(output)
        return worst, "".join(outputs)


def compatible_batches(pool: ThreadPoolExecutor, runner: Runner, groups: list[Batch]) -> list[Batch]:
    """Splits each group into batches that compile as one file."""
    done: list[Batch] = []
    pending = [batch for group in groups for batch in chunks(*group)]
    while pending:
        deferred: dict[int, Batch] = {}
        for (group, sources), misfits in zip(pending, pool.map(runner.misfits, pending), strict=True):
            done.append((group, [s for s in sources if s not in misfits]))
            deferred.setdefault(id(group), (group, []))[1].extend(s for s in sources if s in misfits)
        pending = [batch for group in deferred.values() if group[1] for batch in chunks(*group)]
    return done


def main() -> int:
    build, jobs = Path(sys.argv[1]).resolve(), int(sys.argv[2])
    sources = [str(Path(s).resolve()) for s in sys.argv[3:]]
    entries = {e["file"]: e for e in json.loads((build / "compile_commands.json").read_text())}
    runner, failed, start = Runner(build), 0, time.monotonic()
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        plan = compatible_batches(pool, runner, group_sources(entries, sources))
        print(
            f"clang-tidy: {len(sources)} sources in {len(plan)} batches, {jobs} at a time"
            f" (parsing found the batches in {time.monotonic() - start:.0f}s)",
            flush=True,
        )
        for code, output in pool.map(runner.check, plan):
            sys.stdout.write(output)
            sys.stdout.flush()
            failed += code != 0
    took = f"{time.monotonic() - start:.0f}s"
    print(
        f"clang-tidy: findings in {failed} of {len(plan)} batches ({took})" if failed else f"clang-tidy: clean ({took})"
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
