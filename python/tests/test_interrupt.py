"""Ctrl-C and the progress callable: a run stops after the step it is in,
raises in Python and leaves outdir as it was."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import cheb2d
from conftest import EXAMPLES


def many_small_steps(nt):
    """A 25 x 25 grid: steps of a fraction of a millisecond."""
    return cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(
        nt=nt, isamp=100, ssamp=0, icheck=nt, nx=24, nz=24, ixa=2, ixe=22, irec=4, izrec=3)


def test_ctrl_c_stops_the_run_after_the_step_it_is_in(tmp_path):
    (tmp_path / "homogeneous_x").write_bytes(b"an earlier run's")
    seen = []

    def progress(step, nt):
        seen.append(step)
        if len(seen) == 1:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt) as stopped:
        cheb2d.run(many_small_steps(100000), outdir=tmp_path, progress=progress, threads=2)
    # The signal came in the progress call after step k: the run checks for
    # it after every step, so it ends after step k + 1.
    assert str(stopped.value) == f"the run stopped after step {seen[0] + 1} of 100000"
    assert len(seen) == 1
    assert [p.name for p in tmp_path.iterdir()] == ["homogeneous_x"]
    assert (tmp_path / "homogeneous_x").read_bytes() == b"an earlier run's"
    # The interpreter's own handler is back.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)


def test_ctrl_c_from_outside_ends_the_script(tmp_path):
    many_small_steps(100000).write(tmp_path / "long.par")
    script = textwrap.dedent("""
        import sys, cheb2d
        p = cheb2d.Parameters.read(sys.argv[1])
        cheb2d.run(p, outdir=sys.argv[2], progress=lambda step, nt: print(step, flush=True))
        print("completed")
    """)
    child = subprocess.Popen([sys.executable, "-c", script, str(tmp_path / "long.par"), str(tmp_path / "out")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = int(child.stdout.readline())
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode != 0
    assert "completed" not in out
    assert "KeyboardInterrupt: the run stopped after step" in err
    last = int(err.rsplit("after step ", 1)[1].split()[0])
    assert first < last < 100000
    assert list((tmp_path / "out").iterdir()) == []


def test_progress_is_called_at_most_every_quarter_second_and_at_the_end():
    calls = []
    # On a team of two: the callable may be called from a thread of the
    # team that is not Python's.
    run = cheb2d.run(many_small_steps(8000), threads=2,
                     progress=lambda step, nt: calls.append((time.monotonic(), step, nt)))
    assert len(calls) >= 3
    steps = [step for _, step, _ in calls]
    assert steps == sorted(set(steps)) and steps[-1] == 8000
    assert all(nt == 8000 for _, _, nt in calls)
    gaps = [b[0] - a[0] for a, b in zip(calls[:-2], calls[1:-1])]
    assert min(gaps) >= 0.24, gaps
    assert run.seismograms.shape == (2, 6, 80)


def test_an_exception_in_progress_ends_the_run(tmp_path):
    def progress(step, nt):
        raise ValueError(f"enough at {step}")

    with pytest.raises(ValueError, match="enough at"):
        cheb2d.run(many_small_steps(100000), outdir=tmp_path, progress=progress)
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(TypeError, match="progress must be a callable"):
        cheb2d.run(many_small_steps(10), progress=3)
