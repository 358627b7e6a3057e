"""Diagnostics for tools: one JSON object per line, or a SARIF 2.1.0 log that
code-scanning viewers read. Both carry errors and warnings alike, with their
notes; positions count lines and columns from 1, as in ``Diagnostic``."""

from __future__ import annotations

import json
import pathlib
from typing import Dict, List, Optional, Sequence, Union
from urllib.parse import quote

from .diagnostics import Diagnostic, Note

__all__ = ["FORMATS", "SARIF_SCHEMA", "SARIF_VERSION", "diagnostic_json", "formatted", "json_lines", "sarif_log"]

#: The values of ``--diagnostics-format``.
FORMATS = ("text", "json", "sarif")
SARIF_VERSION = "2.1.0"
SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"
#: The rule of every error: errors have no name of their own.
ERROR_RULE = "error"

Json = Union[None, bool, int, str, List["Json"], Dict[str, "Json"]]


def _position(item: Union[Diagnostic, Note]) -> Dict[str, Json]:
    return {
        "file": item.file,
        "line": item.line,
        "column": item.column,
        "end_line": item.end_line,
        "end_column": item.end_column,
    }


def diagnostic_json(diagnostic: Diagnostic) -> Dict[str, Json]:
    """The JSON object of one diagnostic (the keys documented for
    ``--diagnostics-format=json``)."""
    notes: List[Json] = [{**_position(note), "message": note.message} for note in diagnostic.notes]
    return {
        "severity": diagnostic.severity,
        "name": diagnostic.name,
        **_position(diagnostic),
        "message": diagnostic.message,
        "notes": notes,
    }


def json_lines(diagnostics: Sequence[Diagnostic]) -> str:
    """One JSON object per line, each line ended (nothing for no diagnostics).
    Non-ASCII text is escaped, so a line never holds a raw control byte."""
    return "".join(json.dumps(diagnostic_json(d), ensure_ascii=True) + "\n" for d in diagnostics)


def _uri(file: Optional[str]) -> str:
    """A relative path as a relative URI reference, an absolute one as a
    ``file:`` URI; a source without a file name (or ``<stdin>``) is its
    display name, escaped like any other."""
    path = pathlib.PurePath(file or "<unnamed>")
    if path.is_absolute():
        return path.as_uri()
    return "/".join(quote(part, safe="") for part in path.parts)


def _location(item: Union[Diagnostic, Note]) -> Optional[Dict[str, Json]]:
    """A SARIF location, or None for an item without a position."""
    if item.file is None and item.line is None:
        return None
    physical: Dict[str, Json] = {"artifactLocation": {"uri": _uri(item.file)}}
    if item.line is not None:
        region: Dict[str, Json] = {"startLine": item.line}
        for key, value in (("startColumn", item.column), ("endLine", item.end_line), ("endColumn", item.end_column)):
            if value is not None:
                region[key] = value
        physical["region"] = region
    return {"physicalLocation": physical}


def _level(severity: str) -> str:
    return "warning" if severity == "warning" else "error"


def _result(diagnostic: Diagnostic, rule_index: Dict[str, int]) -> Dict[str, Json]:
    rule = diagnostic.name or ERROR_RULE
    result: Dict[str, Json] = {
        "ruleId": rule,
        "ruleIndex": rule_index[rule],
        "level": _level(diagnostic.severity),
        "message": {"text": diagnostic.message},
    }
    location = _location(diagnostic)
    result["locations"] = [location] if location is not None else []
    related: List[Json] = []
    for number, note in enumerate(diagnostic.notes):
        place = _location(note) or {}
        related.append({"id": number, **place, "message": {"text": note.message}})
    if related:
        result["relatedLocations"] = related
    return result


def _rules(diagnostics: Sequence[Diagnostic]) -> List[str]:
    """The rule of each kind of diagnostic present, in order of first use."""
    seen: Dict[str, None] = {}
    for d in diagnostics:
        seen.setdefault(d.name or ERROR_RULE, None)
    return list(seen)


def sarif_log(diagnostics: Sequence[Diagnostic], version: str) -> Dict[str, Json]:
    """A SARIF 2.1.0 log of one run of the tool ``nkpi`` at ``version``."""
    rules = _rules(diagnostics)
    rule_index = {rule: index for index, rule in enumerate(rules)}
    driver_rules: List[Json] = [
        {
            "id": rule,
            "shortDescription": {"text": "a compile error" if rule == ERROR_RULE else f"warning {rule}"},
        }
        for rule in rules
    ]
    results: List[Json] = [_result(d, rule_index) for d in diagnostics]
    return {
        "$schema": SARIF_SCHEMA,
        "version": SARIF_VERSION,
        "runs": [
            {
                "tool": {
                    "driver": {
                        "name": "nkpi",
                        "version": version,
                        "rules": driver_rules,
                    }
                },
                "columnKind": "unicodeCodePoints",
                "results": results,
            }
        ],
    }


def formatted(diagnostics: Sequence[Diagnostic], format: str, version: str) -> str:
    """The diagnostics in a tool format ("json" or "sarif"), ended by a line feed
    when not empty. A SARIF log is whole even without diagnostics: a clean run."""
    if format == "json":
        return json_lines(diagnostics)
    if format == "sarif":
        return json.dumps(sarif_log(diagnostics, version), ensure_ascii=True, indent=2) + "\n"
    raise ValueError(f"unknown diagnostics format {format!r} (expected one of: {', '.join(FORMATS)})")
