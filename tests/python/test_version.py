"""The engine version is written once, in VERSION: the package, the native
module, the version line of every new instance and the requirement written
into each container all carry it."""

import nkpi
from conftest import ROOT, VALID_SOURCE, compile_info
from nkpi import _sys

MAGIC = b"\x7fNKMODIR"


def test_every_place_carries_the_version_file(logged_instance, recorder):
    version = (ROOT / "VERSION").read_text().strip()
    assert nkpi.__version__ == _sys.__version__ == version
    numbers = version.split("-", 1)[0]
    assert str(nkpi.ENGINE_VERSION) == numbers
    assert any(m.startswith(f"nkcore version: v{numbers} (features: ") for m in recorder.messages())

    data = _sys._nk_compile_module(logged_instance, compile_info(VALID_SOURCE))
    assert data.startswith(MAGIC)
    requirement = data[len(MAGIC) : data.index(b"\0", len(MAGIC))]
    assert requirement == b"=" + version.encode()
