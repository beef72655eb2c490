"""medium=: values on the grid points or a grid of nodes (model_type 4),
and the program's media of NumPy and SEG-Y arrays (model_type 5), against
the program run on the media files that say the same."""
import types

import numpy as np
import pytest

import cheb2d
from conftest import EXAMPLES, masked, require, run_cli

LAYERS = np.array([(0.0, 3000.0, 1700.0, 2200.0), (300.0, 4000.0, 2300.0, 2400.0), (620.5, 5000.0, 2900.0, 2600.0)],
                  dtype=np.float32)


def base(**changes):
    return cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(nt=60, ssamp=30, icheck=25, **changes)


def same_outputs(cli, folder, stem="homogeneous"):
    """Every output byte for byte; the run records differ where the
    parameters do (model_type, line 3)."""
    for name, data in cli.files.items():
        if name != stem + "_run":
            assert (folder / name).read_bytes() == data, name
    assert (folder / (stem + "_run")).exists()


def model_lines(log):
    return [line for line in masked(log).split(b"\r\n") if b"model_type" not in line]


def test_values_on_the_grid_points_are_the_layered_file_run(tmp_path):
    p = base(nz=60)
    # Each grid row takes the deepest layer whose top lies at or above it.
    _, z = p.grid()
    layer = np.clip(np.searchsorted(LAYERS[:, 0], z, side="right") - 1, 0, None)
    vp, vs, rho = (np.broadcast_to(LAYERS[layer, k], (p.nx + 1, p.nz + 1)) for k in (1, 2, 3))
    text = "".join(f"{t} {a} {b} {c}\n" for t, a, b, c in LAYERS)
    cli = run_cli(p.copy(model_type=3, spare_name="layers.txt"), tmp_path / "cli", {"layers.txt": text})
    assert cli.status == 0, cli.err
    run = cheb2d.run(p.copy(model_type=4), outdir=tmp_path / "module", medium=(vp, vs, rho))
    same_outputs(cli, tmp_path / "module")
    assert model_lines(run.log) == model_lines(cli.log)
    assert run.setup["vp"] == (3000.0, 5000.0)


def test_nodes_are_the_gridded_file_run(tmp_path):
    rng = np.random.default_rng(7)
    n_x, n_z = 7, 5
    vp = rng.uniform(3000, 4000, (n_x, n_z)).astype(np.float32)
    vs = (vp / np.float32(1.8)).astype(np.float32)
    rho = rng.uniform(2000, 2600, (n_x, n_z)).astype(np.float32)
    lines = [f"{n_x} {n_z} -50.0 25.5 180.0 230.0"]
    lines += [f"{vp[i, j]} {vs[i, j]} {rho[i, j]}" for i in range(n_x) for j in range(n_z)]
    p = base(model_type=4)
    cli = run_cli(p.copy(spare_name="nodes.txt"), tmp_path / "cli", {"nodes.txt": "\n".join(lines) + "\n"})
    assert cli.status == 0, cli.err
    nodes = cheb2d.Nodes(vp, vs, rho, x0=-50.0, z0=25.5, dx=180.0, dz=230.0)
    run = cheb2d.run(p.copy(spare_name="not read"), outdir=tmp_path / "module", medium=nodes)
    same_outputs(cli, tmp_path / "module")
    assert masked(run.log) == masked(cli.log)


def grid_values(vp=3000.0, vs=1700.0, rho=2200.0, shape=(101, 101)):
    return tuple(np.full(shape, v) for v in (vp, vs, rho))


@pytest.mark.parametrize("params, medium, message", [
    (base(), grid_values(), "line 8 (model_type): a medium given as nodes needs model_type 4, got 1"),
    (base(model_type=4), grid_values(shape=(101, 100)),
     "the medium on the grid points: need 101 x 101 values (nx + 1 by nz + 1), got 101 x 100"),
    (base(model_type=4), grid_values(vs=-1.0), "the medium on the grid points, point (0, 0): vs must not be negative"),
    (base(model_type=4), grid_values(vp=1000.0), "point (0, 0): vp 1000, vs 1700 and rho 2200 give lam + mu <= 0"),
    (base(model_type=4), grid_values(rho=np.nan), "vp, vs and rho must be finite numbers, got 3000 1700 nan"),
    (base(model_type=4), cheb2d.Nodes(*grid_values(shape=(2, 3)), x0=0, z0=0, dx=0, dz=1),
     "the medium's nodes: d_x must be positive, got 0"),
])
def test_a_bad_medium_is_refused_as_its_file_would_be(params, medium, message, tmp_path):
    with pytest.raises(cheb2d.ParameterError) as refused:
        cheb2d.run(params, outdir=tmp_path, medium=medium)
    assert message in str(refused.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("medium, error", [
    ((np.ones(5), np.ones(5), np.ones(5)), ValueError),
    ((np.ones((2, 2)), np.ones((2, 3)), np.ones((2, 2))), ValueError),
    ((np.ones((2, 2)), "fast", np.ones((2, 2))), TypeError),
    ((np.ones((2, 2)), np.ones((2, 2))), TypeError),
    # The imaginary part would be dropped in the cast to float32.
    ((np.ones((2, 2)), np.ones((2, 2)) * (1 + 1j), np.ones((2, 2))), TypeError),
])
def test_arrays_of_the_wrong_form_are_refused(medium, error):
    with pytest.raises(error):
        cheb2d.run(base(model_type=4), medium=medium)


def write_segy(path, values, format_code, little_endian=False):
    """A 2-D SEG-Y file of the nodes by segyio: trace i the nodes of x index i."""
    segyio = require("segyio")
    layout = types.SimpleNamespace(format=format_code, samples=np.arange(values.shape[1]),
                                   tracecount=values.shape[0], endian="little" if little_endian else "big",
                                   iline=189, xline=193)
    with segyio.create(str(path), layout) as f:
        for i, trace in enumerate(values):
            f.header[i] = {segyio.TraceField.TRACE_SEQUENCE_FILE: i + 1}
            f.trace[i] = trace
        f.bin.update(hns=values.shape[1], format=format_code)


@pytest.mark.parametrize("form", ["npy", "npy-fortran-float64", "npz", "npz-compressed", "segy-ieee", "segy-ibm",
                                  "segy-little"])
def test_arrays_of_numpy_and_segy_files_are_the_gridded_file_run(form, tmp_path):
    # Values every form holds exactly (IBM floats hold 24-bit fractions in
    # steps of 16): the run of each is the run of the gridded text file.
    rng = np.random.default_rng(11)
    n_x, n_z = 6, 4
    vp = (rng.integers(3000, 4000, (n_x, n_z)) * 4).astype(np.float32) / 4
    vs = np.floor(vp / 1.8).astype(np.float32)
    rho = rng.integers(2000, 2600, (n_x, n_z)).astype(np.float32)
    lines = [f"{n_x} {n_z} -50.0 25.5 180.0 230.0"]
    lines += [f"{vp[i, j]} {vs[i, j]} {rho[i, j]}" for i in range(n_x) for j in range(n_z)]
    p = base(model_type=4, spare_name="nodes.txt")
    text = run_cli(p, tmp_path / "text", {"nodes.txt": "\n".join(lines) + "\n"})
    assert text.status == 0, text.err

    folder = tmp_path / "arrays"
    folder.mkdir()
    names = {}
    for key, values in (("vp", vp), ("vs", vs), ("rho", rho)):
        if form == "npy":
            np.save(folder / f"{key}.npy", values)
        elif form == "npy-fortran-float64":
            np.save(folder / f"{key}.npy", np.asfortranarray(values.astype(">f8")))
        elif form.startswith("segy"):
            code = 1 if form == "segy-ibm" else 5
            write_segy(folder / f"{key}.sgy", values, code, little_endian=form == "segy-little")
        names[key] = {"npy": f"{key}.npy", "npy-fortran-float64": f"{key}.npy", "npz": "model.npz",
                      "npz-compressed": "model.npz"}.get(form, f"{key}.sgy")
    if form.startswith("npz"):
        (np.savez_compressed if form == "npz-compressed" else np.savez)(folder / "model.npz", vp=vp, vs=vs, rho=rho,
                                                                          other=np.zeros(3))
    description = "".join(f"{key} = {name}\n" for key, name in names.items())
    description += "# the nodes' grid, m\norigin = -50 25.5\nspacing = 180 230  # d_x d_z\n"
    arrays = run_cli(p.copy(model_type=5, spare_name="model.txt"), tmp_path / "run", {"model.txt": description},
                     copy_from=folder)
    assert arrays.status == 0, arrays.err
    for name, data in text.files.items():
        if name != "homogeneous_run":
            assert arrays.files[name] == data, name


@pytest.mark.parametrize("description, message", [
    ("vp = vp.npy\nvs = vp.npy\norigin = 0 0\nspacing = 1 1\n", "names no rho file (rho = FILE)"),
    ("vp = vp.npy\nvs = vp.npy\nrho = short.npy\norigin = 0 0\nspacing = 1 1\n",
     "line 3: array file 'short.npy' (rho): cannot be opened: No such file or directory"),
    ("vp = vp.npy\nvs = vp.npy\nrho = vp.npy\norigin = 0 0\nspacing = 1 0\n", "line 5: spacing must be positive"),
    ("vp = vp.npy\nvs = vp.npy\nrho = bad.npy\norigin = 0 0\nspacing = 1 1\n",
     "line 3: array file 'bad.npy' (rho): holds an array of shape (2,): expected 2 axes (x, z)"),
    ("vp = vp.npy\nvs = small.npy\nrho = vp.npy\norigin = 0 0\nspacing = 1 1\n",
     "the arrays differ in shape: vp 3 x 2, vs 2 x 2"),
    ("vp = vp.npy\nvs = vp.npy\nrho = huge.npy\norigin = 0 0\nspacing = 1 1\n",
     "array file 'huge.npy' (rho): value 1 (inf) is not a finite number of single precision"),
    ("vp = vp.npy\nvs = vp.npy\nrho = vp.npy\norigin = 0 0\nspacing = 1 1\nq = vp.npy\n",
     "line 6: unknown key 'q'; the keys are vp, vs, rho, origin, spacing"),
    ("vp = vp.npy\nvs = vp.npy\nrho = vp.npy\norigin = 0 0\nspacing = 1 1\n",
     "media file 'model.txt', node (0, 0): vp 3000, vs 3000 and rho 3000 give lam + mu <= 0"),
])
def test_a_bad_array_medium_is_refused_naming_its_file_and_line(description, message, tmp_path):
    folder = tmp_path / "arrays"
    folder.mkdir()
    np.save(folder / "vp.npy", np.full((3, 2), 3000.0, np.float32))
    np.save(folder / "small.npy", np.full((2, 2), 3000.0, np.float32))
    np.save(folder / "bad.npy", np.ones(2))
    np.save(folder / "huge.npy", np.full((3, 2), 1e300))
    cli = run_cli(base(model_type=5, spare_name="model.txt"), tmp_path / "run", {"model.txt": description},
                  copy_from=folder)
    assert cli.status == 2
    assert message in cli.err, cli.err
