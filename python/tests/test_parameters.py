"""cheb2d.Parameters: the file's values by name, read and written by the
program's reader and writer; refusals with the program's messages."""
import os

import pytest

import cheb2d
from conftest import EXAMPLES, masked, run_cli


@pytest.mark.parametrize("example", sorted(p.name for p in EXAMPLES.glob("*.par")))
def test_a_written_file_reads_back_to_the_same_values(example, tmp_path):
    p = cheb2d.Parameters.read(EXAMPLES / example)
    p.write(tmp_path / "again.par")
    back = cheb2d.Parameters.read(tmp_path / "again.par")
    assert back == p
    assert back.text() == p.text()
    assert cheb2d.Parameters(**p.as_dict()) == p
    assert p.copy() == p and p.copy(nt=p.nt + 1) != p


def test_the_program_reads_a_written_file_as_the_original(tmp_path):
    # The oblong example has settings and a comment line among them.
    p = cheb2d.Parameters.read(EXAMPLES / "oblong.par").copy(nt=3, ssamp=0)
    original = (EXAMPLES / "oblong.par").read_text().replace("1500", "   3", 1).replace("  500", "    0", 1)
    (tmp_path / "original.par").write_text(original)
    assert cheb2d.Parameters.read(tmp_path / "original.par") == p
    from_original = run_cli(cheb2d.Parameters.read(tmp_path / "original.par"), tmp_path / "a")
    from_module = run_cli(p, tmp_path / "b")
    assert from_original.status == 0, from_original.err
    assert masked(from_module.log) == masked(from_original.log)
    assert from_module.files == from_original.files


def test_keywords_take_the_files_names_and_units():
    p = cheb2d.Parameters(seisfile="run01", nt=2000, dt_ms=0.25, tord=4, vp0=3500, nx=150)
    assert (p.seisfile, p.spare_name, p.nt, p.tord, p.vp0, p.vs0) == ("run01", "", 2000, 4, 3500.0, 0.0)
    assert p.dt_ms == 0.25 and p.dt == 0.00025
    assert p.nx == 150 and p.nz == 100 and p.seismogram_capacity == 1000000
    assert "nx = 150" in p.text() and "nz" not in p.text()
    p.nx = None
    assert p.nx == 100 and "nx" not in p.text()
    assert p.text().splitlines()[1] == "seisfile       run01"
    assert p.text().splitlines()[3] == "nt                 2000"
    # A name keeps leading blanks and may use all 50 characters, of any width.
    p.spare_name = "  é" * 16 + "ab"
    assert cheb2d.Parameters(spare_name=p.spare_name).spare_name == "  é" * 16 + "ab"


@pytest.mark.parametrize("field, value, error, message", [
    ("dt", 0.001, TypeError, "give dt_ms, in milliseconds"),
    ("nxx", 1, TypeError, "unknown parameter 'nxx'"),
    ("nt", "10", TypeError, "nt takes an int"),
    ("nt", 1.5, TypeError, "nt takes an int"),
    ("xxs", "1", TypeError, "xxs takes a float"),
    ("nt", 123456789, cheb2d.ParameterError, "(nt): needs 9 columns as 123456789, more than the 8 of the field"),
    ("nt", 2 ** 40, cheb2d.ParameterError, "(nt): needs 13 columns as 1099511627776"),
    ("nt", 10 ** 30, cheb2d.ParameterError, "(nt): needs 31 columns as 1" + "0" * 30 + ", more than the 8"),
    ("xxs", -1.2345678e-20, cheb2d.ParameterError, "(xxs): needs 14 columns as -1.2345678E-20, more than the 10"),
    ("xxs", 1e39, cheb2d.ParameterError, "(xxs): must be a finite number of single precision"),
    ("seisfile", "x" * 51, cheb2d.ParameterError, "(seisfile): 51 characters, more than the 50 of the field"),
    ("seisfile", "a\nb", cheb2d.ParameterError, "(seisfile): a name cannot hold a line break"),
    ("nx", 1, cheb2d.ParameterError, "(nx): must be a whole number from 2 to 10000, got 1"),
    ("nx", 150.0, cheb2d.ParameterError, "(nx): must be a whole number from 2 to 10000, got '150.0'"),
    ("nz", "5 # five", cheb2d.ParameterError, "(nz): a setting's value is one line without '#'"),
])
def test_values_the_file_cannot_hold_are_refused(field, value, error, message):
    with pytest.raises(error) as refused:
        cheb2d.Parameters(**{field: value})
    assert message in str(refused.value)
    p = cheb2d.Parameters(nt=7)
    with pytest.raises(AttributeError if field in ("dt", "nxx") else error) as refused:
        setattr(p, field, value)
    if field == "dt":
        assert message in str(refused.value)
    assert p == cheb2d.Parameters(nt=7)


def bad_file(line, text):
    """The bundled example, 4 steps, with one line replaced (0-based; 32
    appends a line)."""
    lines = cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(nt=4).text().splitlines()
    lines[line:line + 1] = [text]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("text", [
    bad_file(3, "nt             four"),                 # read: not an integer
    bad_file(4, "dt             1.0E39"),               # read: too large
    bad_file(32, "nxx = 5"),                           # read: unknown setting
    bad_file(32, "nx = 5 5"),                          # read: a setting's value
    bad_file(22, "isamp                 0"),            # run: validation
    bad_file(19, "ixe                 190"),            # run: receivers off the grid
    bad_file(7, "model_type            3"),            # run: the media file
])
def test_refusals_carry_the_programs_message(text, tmp_path):
    (tmp_path / "bad.par").write_text(text)
    cli = run_cli_on_text(tmp_path / "bad.par", tmp_path / "cli")
    assert cli.returncode == 2
    assert cli.stderr.startswith("cheb2d: ")
    with pytest.raises(cheb2d.ParameterError) as refused:
        cheb2d.run(cheb2d.Parameters.read(tmp_path / "bad.par"))
    assert str(refused.value) == cli.stderr[len("cheb2d: "):].rstrip("\n")
    assert isinstance(refused.value, ValueError)


def run_cli_on_text(path, folder):
    import os
    import subprocess
    from conftest import CLI
    folder.mkdir()
    return subprocess.run([CLI, str(path)], cwd=folder, capture_output=True, text=True,
                          env={**os.environ, "OMP_NUM_THREADS": "1"})


def test_a_missing_file_or_one_that_is_no_regular_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        cheb2d.Parameters.read(tmp_path / "none.par")
    # Refused by name, before it is opened: a FIFO would block the reading.
    os.mkfifo(tmp_path / "fifo")
    with pytest.raises(OSError, match="fifo' is a FIFO \\(named pipe\\), not a parameter file"):
        cheb2d.Parameters.read(tmp_path / "fifo")
    with pytest.raises(OSError, match="is a directory, not a parameter file"):
        cheb2d.Parameters.read(tmp_path)


def test_grid_is_the_runs_grid():
    p = cheb2d.Parameters.read(EXAMPLES / "oblong.par")
    x, z = p.grid()
    assert x.dtype == z.dtype == "float32"
    assert (len(x), len(z)) == (151, 51)
    assert abs(x[0]) < 1e-3 and abs(x[-1] - p.xmax) < 1e-3 and abs(z[-1] - p.zmax) < 1e-3
    assert (x[1:] > x[:-1]).all()
