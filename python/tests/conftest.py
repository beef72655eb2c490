"""Shared helpers of the module's tests: the program run as a process on
the same parameters, the files of a folder, masked logs."""
import os
import pathlib
import re
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("CHEB2D_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = SOURCE / "examples"
CLI = os.environ.get("CHEB2D_EXE", str(SOURCE / "build" / "cheb2d"))


def require(name):
    """Imports a client module; a missing one skips the test, or fails it
    under CHEB2D_REQUIRE_CLIENTS (as in CI)."""
    try:
        return __import__(name)
    except ImportError:
        message = f"{name} is not installed for this interpreter (Debian: python3-{name})"
        if os.environ.get("CHEB2D_REQUIRE_CLIENTS"):
            pytest.fail(message)
        pytest.skip(message)


def files_of(folder):
    folder = pathlib.Path(folder)
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()}


class CliRun:
    def __init__(self, status, log, err, files):
        self.status, self.log, self.err, self.files = status, log, err, files


def run_cli(params, folder, extra_files=None, copy_from=None):
    """The program on these parameters in a folder of its own; extra_files
    ({name: text}) are written there first (media files), and the files of
    the folder copy_from copied there."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True)
    for name, text in (extra_files or {}).items():
        (folder / name).write_text(text)
    copied = []
    for p in sorted(pathlib.Path(copy_from).iterdir()) if copy_from else []:
        (folder / p.name).write_bytes(p.read_bytes())
        copied.append(p.name)
    params.write(folder / "params.par")
    done = subprocess.run([CLI, "params.par"], cwd=folder, capture_output=True,
                          env={**os.environ, "OMP_NUM_THREADS": "1"})
    files = files_of(folder)
    del files["params.par"]
    for name in list(extra_files or {}) + copied:
        del files[name]
    return CliRun(done.returncode, done.stdout, done.stderr.decode(), files)


def masked(log):
    """A console log with its run-time predictions masked: they measure time."""
    if isinstance(log, str):
        log = log.encode("utf-8", "surrogateescape")
    return re.sub(rb"(  Predicted total runtime : )[^\r]*\r", rb"\1<masked>\r", log)
