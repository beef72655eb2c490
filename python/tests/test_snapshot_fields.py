"""The snapshot fields of the setting snapshot_fields: the divergence and
curl of the velocity beside v_x and v_z, in the program's files, the
module's arrays, the export's NumPy and HDF5 files and the report's movie,
the same bytes at any thread count in either arithmetic."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import cheb2d
from conftest import CLI, EXAMPLES, require, run_cli

TOOLS = pathlib.Path(CLI).parent


def short(**changes):
    return cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(nt=120, ssamp=40, icheck=60, **changes)


def text_reals(data):
    return np.array([float(r) for r in data.split(b"\r\n")[:-1]], np.float64).astype(np.float32)


def test_the_fields_are_written_beside_v_x_and_v_z_as_the_module_holds_them(tmp_path):
    plain = run_cli(short(), tmp_path / "plain")
    p = short(snapshot_fields="vx vz div curl")
    cli = run_cli(p, tmp_path / "fields")
    assert cli.status == 0, cli.err
    for suffix in ("_x_snp", "_z_snp", "_x", "_z", "_src"):
        assert cli.files["homogeneous" + suffix] == plain.files["homogeneous" + suffix], suffix
    run = cheb2d.run(p, threads=2)
    assert run.snapshot_fields == ["vx", "vz", "div", "curl"]
    assert run.snapshots.shape == (3, 4, 101, 101)
    for f, suffix in enumerate(("_x_snp", "_z_snp", "_div_snp", "_curl_snp")):
        assert cheb2d.records(run.snapshots[:, f]) == cli.files["homogeneous" + suffix], suffix
    # The divergence holds the P wave, the curl the S wave: 0.09 s after
    # the source the divergence reaches about vp / vs = 1.75 times as far.
    late = cheb2d.run(p.copy(nt=540, ssamp=540, snapshot_fields="div curl"))
    x, z = late.grid
    r = np.hypot(x[:, None] - p.xxs, z[None, :] - p.zzs)
    div, curl = np.abs(late.snapshots[0, 0]), np.abs(late.snapshots[0, 1])
    reach_p, reach_s = r[div > 0.1 * div.max()].max(), r[curl > 0.1 * curl.max()].max()
    assert 1.4 < reach_p / reach_s < 2.1, (reach_p, reach_s)

    # The order written is the order of the files' fields and arrays.
    only = cheb2d.run(p.copy(snapshot_fields="curl vx"))
    assert np.array_equal(only.snapshots[:, 0], run.snapshots[:, 3])
    assert np.array_equal(only.snapshots[:, 1], run.snapshots[:, 0])
    with pytest.raises(cheb2d.ParameterError, match="'grad' is no snapshot field; the fields are vx, vz, div, curl"):
        p.copy(snapshot_fields="vx grad")


def test_fast_arithmetic_gives_the_same_fields_at_any_thread_count(tmp_path):
    p = short(snapshot_fields="div curl", arithmetic="fast")
    one, three = cheb2d.run(p, threads=1), cheb2d.run(p, threads=3)
    assert np.array_equal(one.snapshots.view(np.uint32), three.snapshots.view(np.uint32))
    exact = cheb2d.run(p.copy(arithmetic="exact"))
    assert np.allclose(one.snapshots, exact.snapshots, atol=1e-4 * np.abs(exact.snapshots).max())


def test_the_export_and_the_report_take_every_field(tmp_path):
    require("h5py")
    import h5py
    p = short(snapshot_fields="div vz curl")
    cli = run_cli(p, tmp_path / "run")
    assert cli.status == 0, cli.err
    folder = tmp_path / "run"
    done = subprocess.run([TOOLS / "cheb2d-export", "params.par"], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    snaps = np.load(folder / "homogeneous_snapshots.npy")
    assert snaps.shape == (3, 3, 101, 101)
    with h5py.File(folder / "homogeneous.h5") as h5:
        assert sorted(h5["snapshots"]) == ["curl", "div", "steps", "times", "vz"]
        for f, (key, suffix) in enumerate((("div", "_div_snp"), ("vz", "_z_snp"), ("curl", "_curl_snp"))):
            expected = text_reals(cli.files["homogeneous" + suffix]).reshape(3, 101, 101)
            assert np.array_equal(snaps[:, f].view(np.uint32), expected.view(np.uint32)), key
            assert np.array_equal(h5["snapshots/" + key][()].view(np.uint32), expected.view(np.uint32)), key

    done = subprocess.run([TOOLS / "cheb2d-plot", "params.par"], cwd=folder, capture_output=True, text=True,
                          env={**os.environ, "PATH": "/usr/bin:/bin"})
    assert done.returncode == 0, done.stderr
    report = folder / "homogeneous_report"
    for key in ("div", "vz", "curl"):
        assert (report / f"frame_001_{key}.png").is_file(), key
    assert not (report / "frame_001_vx.png").exists()
    page = (report / "index.html").read_text()
    assert "div v" in page and "curl v" in page
