"""A run in the module against the program run as a process on the same
parameters: the files byte for byte, the arrays as the files' records."""
import fcntl
import os

import numpy as np
import pytest

import cheb2d
from conftest import EXAMPLES, masked, run_cli

# Two set-ups, shortened: the bundled example (stretched grid, absorbing
# edges, force along x) and the oblong one (settings nx = 150, nz = 50, an
# explosion under a free surface), this one on two threads.
SETUPS = {
    "homogeneous": ("homogeneous.par", dict(nt=120, ssamp=40, icheck=50), 1),
    "oblong": ("oblong.par", dict(nt=90, ssamp=30, icheck=40), 2),
}


def shortened(name):
    file, changes, threads = SETUPS[name]
    return cheb2d.Parameters.read(EXAMPLES / file).copy(**changes), threads


def bits(a):
    return np.ascontiguousarray(a).view(np.uint32)


@pytest.mark.parametrize("name", SETUPS)
def test_files_and_arrays_are_the_programs(name, tmp_path, monkeypatch):
    p, threads = shortened(name)
    cli = run_cli(p, tmp_path / "cli")
    assert cli.status == 0, cli.err
    run = cheb2d.run(p, outdir=tmp_path / "module", threads=threads)

    assert sorted(os.listdir(tmp_path / "module")) == sorted(cli.files)
    for file, data in cli.files.items():
        assert (tmp_path / "module" / file).read_bytes() == data, file
    assert masked(run.log) == masked(cli.log)

    stem = p.seisfile
    f = cli.files
    x, z = run.grid
    assert cheb2d.records(run.seismograms[0]) == f[stem + "_x"]
    assert cheb2d.records(run.seismograms[1]) == f[stem + "_z"]
    assert cheb2d.records(run.snapshots[:, 0]) == f[stem + "_x_snp"]
    assert cheb2d.records(run.snapshots[:, 1]) == f[stem + "_z_snp"]
    assert cheb2d.records(x) == f[stem + "_xco"]
    assert cheb2d.records(z) == f[stem + "_zco"]
    assert cheb2d.records(run.source_time_function) == f[stem + "_src"]
    count, offsets = f[stem + "_rec"].split(b"\r\n", 1)
    assert int(count) == len(run.receivers)
    assert cheb2d.records(run.receiver_offsets) == offsets

    # Shapes and coordinates as the parameters say.
    receivers = range(p.ixa, p.ixe + 1, p.irec)
    samples = p.nt // p.isamp
    assert run.seismograms.shape == (2, len(receivers), samples)
    assert run.snapshots.shape == (p.nt // p.ssamp, 2, p.nx + 1, p.nz + 1)
    assert np.array_equal(run.receivers, np.stack([x[receivers], np.full(len(receivers), z[p.izrec])], axis=1))
    # p.dt is the shortest decimal of the run's single-precision step; the
    # times are multiples of that step itself.
    assert np.array_equal(run.times, np.arange(1, samples + 1) * p.isamp * np.float64(np.float32(p.dt)))
    assert all(np.array_equal(bits(a), bits(b)) for a, b in zip(run.grid, p.grid()))
    assert f"{run.setup['stability_x']:.7g}" in run.log

    # Without outdir: the same arrays, and no file anywhere.
    monkeypatch.chdir(tmp_path / "cli")
    before = sorted(os.listdir("."))
    bare = cheb2d.run(p, threads=threads)
    assert sorted(os.listdir(".")) == before
    for attr in ("seismograms", "snapshots", "source_time_function", "receivers", "receiver_offsets"):
        assert np.array_equal(bits(getattr(bare, attr)), bits(getattr(run, attr))), attr
    assert masked(bare.log) == masked(run.log)


def test_the_pressure_is_the_programs_and_none_without_the_setting(tmp_path):
    plain, threads = shortened("oblong")
    p = plain.copy(pressure="yes", snapshot_fields="vx vz p")
    cli = run_cli(p, tmp_path / "cli")
    assert cli.status == 0, cli.err
    run = cheb2d.run(p, threads=threads)
    assert run.pressure.shape == run.seismograms.shape[1:]
    assert cheb2d.records(run.pressure) == cli.files[p.seisfile + "_p"]
    assert run.snapshot_fields == ["vx", "vz", "p"]
    assert cheb2d.records(run.snapshots[:, 2]) == cli.files[p.seisfile + "_p_snp"]
    assert np.any(run.pressure != 0)
    assert cheb2d.run(plain, threads=threads).pressure is None


def test_samples_past_the_store_are_nan_with_the_programs_warning(tmp_path):
    p, _ = shortened("homogeneous")
    p = p.copy(nt=20, isamp=1, seismogram_capacity=50)
    with pytest.warns(RuntimeWarning, match="the seismogram store holds 50 samples per component"):
        run = cheb2d.run(p, outdir=tmp_path)
    kept = run.seismograms.reshape(2, -1)[:, :50]
    assert not np.isnan(kept).any()
    assert np.isnan(run.seismograms.reshape(2, -1)[:, 50:]).all()
    assert cheb2d.records(kept[0]) == (tmp_path / "homogeneous_x").read_bytes()


def test_files_replace_an_earlier_runs_when_the_run_completes(tmp_path):
    # Every file is the new run's, a snapshot file that receives no snapshot
    # too (empty), as the program's are; no lock or staging folder is left.
    p, _ = shortened("homogeneous")
    p = p.copy(nt=10, ssamp=50, seisfile="sub/shot")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "shot_x").write_bytes(b"old")
    (tmp_path / "sub" / "shot_x_snp").write_bytes(b"old")
    cheb2d.run(p, outdir=tmp_path)
    assert (tmp_path / "sub" / "shot_x").read_bytes() != b"old"
    assert (tmp_path / "sub" / "shot_x_snp").read_bytes() == b""
    assert sorted(os.listdir(tmp_path)) == ["sub"]
    assert sorted(os.listdir(tmp_path / "sub")) == sorted(
        "shot" + suffix for suffix in ("_src", "_xco", "_zco", "_gauss", "_rec", "_x", "_z", "_x_snp", "_z_snp", "_run"))
    with pytest.raises(ValueError, match="names files inside outdir"):
        cheb2d.run(p.copy(seisfile="../shot"), outdir=tmp_path)


def test_a_seisfile_another_run_writes_is_refused(tmp_path):
    p, _ = shortened("homogeneous")
    with open(tmp_path / "homogeneous_lock", "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        held.write(f"{os.getpid()}\n")
        held.flush()
        with pytest.raises(cheb2d.RunLockedError,
                           match=f"another run, process {os.getpid()}, is writing the files of seisfile 'homogeneous'"):
            cheb2d.run(p, outdir=tmp_path)
        assert os.listdir(tmp_path) == ["homogeneous_lock"]


def test_an_unstable_run_is_flagged_and_written(tmp_path):
    p, _ = shortened("homogeneous")
    p = p.copy(nt=30, dt_ms=40.0, ssamp=10)
    cli = run_cli(p, tmp_path / "cli")
    assert cli.status == 4
    with pytest.warns(RuntimeWarning, match="the run became unstable at step"):
        run = cheb2d.run(p, outdir=tmp_path / "module")
    assert run.unstable and 0 < run.unstable_step <= 30
    assert f"unstable at step {run.unstable_step} " in cli.err
    assert (tmp_path / "module" / "homogeneous_x").read_bytes() == cli.files["homogeneous_x"]
    assert not cheb2d.run(p.copy(dt_ms=0.17, nt=5)).unstable


def test_refusals_and_failures_leave_outdir_as_it_was(tmp_path):
    p, _ = shortened("homogeneous")
    with pytest.raises(cheb2d.ParameterError) as refused:
        cheb2d.run(p.copy(isamp=0), outdir=tmp_path)
    assert str(refused.value) == "line 23 (isamp): must be at least 1, got 0"
    # A file that cannot be written fails the run with the program's message.
    (tmp_path / "homogeneous_x").mkdir()
    with pytest.raises(OSError, match=f"cannot open {tmp_path}/homogeneous_x: Is a directory"):
        cheb2d.run(p.copy(nt=4), outdir=tmp_path)
    assert sorted(os.listdir(tmp_path)) == ["homogeneous_x"]
    for threads, error in [(0, ValueError), (1.5, TypeError), ("2", TypeError), (True, TypeError),
                           (2 ** 40, ValueError), (10 ** 6, ValueError)]:
        with pytest.raises(error, match="threads"):
            cheb2d.run(p, threads=threads)
    # A folder where a file is, or a file where the folder is.
    (tmp_path / "plain").write_text("x")
    for outdir in [tmp_path / "plain", tmp_path / "plain" / "below"]:
        with pytest.raises(NotADirectoryError):
            cheb2d.run(p.copy(nt=4), outdir=outdir)
    assert sorted(os.listdir(tmp_path)) == ["homogeneous_x", "plain"]


def test_a_runs_parameters_are_a_copy(tmp_path):
    p, _ = shortened("homogeneous")
    p = p.copy(nt=4)
    run = cheb2d.run(p)
    p.xxs = 123.0
    assert run.parameters.xxs == 500.0 and run.parameters is not p


def test_a_killed_runs_staging_folder_is_cleared_by_a_later_run(tmp_path):
    p, _ = shortened("homogeneous")
    # What a run killed with SIGKILL leaves: its staging folder, no longer held.
    stale = tmp_path / ".cheb2d-run-AbC123"
    stale.mkdir(parents=True)
    (stale / "homogeneous_src").write_text("partial\n")
    # One that a going run holds (a lock of its own open file) stays.
    held = tmp_path / ".cheb2d-run-XyZ789"
    held.mkdir()
    holder = os.open(held, os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_SH)
    try:
        cheb2d.run(p.copy(nt=4), outdir=tmp_path)
        assert not stale.exists()
        assert held.exists()
    finally:
        os.close(holder)
    assert sorted(os.listdir(tmp_path)) == sorted([held.name] + list(run_cli(p.copy(nt=4), tmp_path / "cli").files))


def test_a_run_of_patches_is_the_programs_on_the_union_grid(tmp_path):
    p = cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(
        nt=60, ssamp=30, icheck=50, x_breaks="400", z_breaks="300", nx="40 60", nz="30 70")
    cli = run_cli(p, tmp_path / "cli")
    assert cli.status == 0, cli.err
    run = cheb2d.run(p, outdir=tmp_path / "module", threads=2)
    for file, data in cli.files.items():
        assert (tmp_path / "module" / file).read_bytes() == data, file
    x, z = run.grid
    assert (len(x), len(z)) == (101, 101) and x[40] == 400.0 and z[30] == 300.0
    assert run.snapshots.shape == (2, 2, 101, 101)
    patches = run.setup["patches"]
    assert [(q["column"], q["row"], q["nx"], q["nz"]) for q in patches] == [
        (0, 0, 40, 30), (1, 0, 60, 30), (0, 1, 40, 70), (1, 1, 60, 70)]
    assert patches[3]["x"] == (400.0, 1000.0) and patches[3]["z"] == (300.0, 1000.0)
    for q in patches:
        assert f"{q['stability_x']:.7g}" in run.log
    assert cheb2d.run(cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(nt=2)).setup["patches"] == []


def test_receivers_of_a_receivers_file_are_its_stations(tmp_path, monkeypatch):
    # The file's stations, one on a grid line (x = 500 is the middle line of
    # the 101-point grid), as the run's _receivers and _rec files hold them.
    p, _ = shortened("homogeneous")
    p = p.copy(nt=20, receivers="stations.txt")
    stations = "120.5 30\n500 212.25\n880 0\n"
    cli = run_cli(p, tmp_path / "cli", {"stations.txt": stations})
    assert cli.status == 0, cli.err
    monkeypatch.chdir(tmp_path / "cli")
    run = cheb2d.run(p)
    count, positions = cli.files["homogeneous_receivers"].split(b"\r\n", 1)
    assert int(count) == 3 and run.receivers.shape == (3, 2)
    assert cheb2d.records(run.receivers) == positions
    assert run.receivers[1, 0] == run.grid[0][50]
    count, offsets = cli.files["homogeneous_rec"].split(b"\r\n", 1)
    assert cheb2d.records(run.receiver_offsets) == offsets
    assert np.array_equal(run.receiver_offsets, (run.receivers[:, 0].astype(np.float64) - p.xxs).astype(np.float32))
    assert cheb2d.records(run.seismograms[0]) == cli.files["homogeneous_x"]


def test_a_time_function_written_by_savetxt_runs(tmp_path):
    # np.savetxt writes the wavelet's tails in double precision, below the
    # smallest float: they read as 0, so the run is that of the file with
    # them written as 0.
    p, _ = shortened("homogeneous")
    p = p.copy(nt=20, source_time_function="wavelet.txt")
    t = np.arange(2000) * 2e-4 - 0.2
    wavelet = (1 - 2 * (np.pi * 25 * t) ** 2) * np.exp(-(np.pi * 25 * t) ** 2)
    assert np.abs(wavelet).min() < 1e-46
    path = tmp_path / "wavelet.txt"
    np.savetxt(path, wavelet, header="interval = 2e-4", comments="")
    written = run_cli(p, tmp_path / "savetxt", {"wavelet.txt": path.read_text()})
    assert written.status == 0, written.err
    zeroed = np.where(np.abs(wavelet) < np.finfo(np.float32).smallest_subnormal / 2, 0.0, wavelet)
    np.savetxt(path, zeroed, header="interval = 2e-4", comments="")
    plain = run_cli(p, tmp_path / "zeroed", {"wavelet.txt": path.read_text()})
    assert written.files["homogeneous_x"] == plain.files["homogeneous_x"]
    assert written.files["homogeneous_src"] == plain.files["homogeneous_src"]
    path.write_text("interval = 2e-4\n1\n-1e39\n")
    refused = run_cli(p, tmp_path / "overflow", {"wavelet.txt": path.read_text()})
    assert refused.status == 2 and "amplitude '-1e39' is out of single-precision range" in refused.err
