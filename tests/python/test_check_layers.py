"""scripts/check_layers.py: the include order of the libraries' folders."""

from __future__ import annotations

import importlib.util
import pathlib
from types import ModuleType
from typing import Dict

import pytest

from conftest import ROOT


def load_checker() -> ModuleType:
    found = importlib.util.spec_from_file_location("check_layers", ROOT / "scripts" / "check_layers.py")
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


check_layers = load_checker()


def tree(tmp_path: pathlib.Path, files: Dict[str, str]) -> pathlib.Path:
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


def test_the_tree_keeps_its_order() -> None:
    assert check_layers.check(ROOT) == []


@pytest.mark.parametrize(
    "source, target, problem",
    [
        ("nkcore/support/a.hpp", "nkcore/instance/b.hpp", "in a layer above nkcore/support"),
        ("nkcore/ext/a.cpp", "nkcore/driver/b.hpp", "in a layer above nkcore/ext"),
        ("nkcore/instance/a.cpp", "nkcore/ext/nklog/b.hpp", "in a layer above nkcore/instance"),
        ("nkcore/api/a.hpp", "nkcore/nkcore.hpp", "in a layer above nkcore/api"),
        ("nkcore/newfolder/a.hpp", "nkcore/support/b.hpp", "has no place in the layer list"),
        ("nkinstr/ir/a.hpp", "nkcore/api/b.hpp", "a library above nkinstr"),
    ],
)
def test_an_include_against_the_order_is_reported(
    tmp_path: pathlib.Path, source: str, target: str, problem: str
) -> None:
    root = tree(tmp_path, {source: f'#include "{target}"\n', target: ""})
    problems = check_layers.check(root)
    assert len(problems) == 1 and problem in problems[0], problems


@pytest.mark.parametrize(
    "source, target",
    [
        ("nkcore/instance/a.cpp", "nkcore/ext/b.hpp"),
        ("nkcore/driver/a.cpp", "nkcore/instance/b.hpp"),
        ("nkcore/ext/nklog/a.cpp", "nkcore/nkcore.hpp"),
        ("nkcore/nkcore.hpp", "nkcore/api/records.hpp"),
    ],
)
def test_an_include_down_the_order_passes(tmp_path: pathlib.Path, source: str, target: str) -> None:
    root = tree(tmp_path, {source: f'#include "{target}"\n', target: ""})
    assert check_layers.check(root) == []
