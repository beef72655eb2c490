"""What a run hands an ObsPy user: station names, the sampling rate, a
Stream (with ObsPy; a stand-in here, since Debian has none), and runs and
parameters that pickle, so that worker processes can run them."""
import concurrent.futures
import pickle
import sys
import types

import numpy as np
import pytest

import cheb2d
from conftest import EXAMPLES


def short(**changes):
    return cheb2d.Parameters.read(EXAMPLES / "homogeneous.par").copy(nt=20, ssamp=10, icheck=10, **changes)


def test_station_names_sampling_rate_and_pickles(tmp_path, monkeypatch):
    p = short()
    run = cheb2d.run(p)
    assert run.station_names == [f"R{r:03d}" for r in range(1, 18)]
    assert run.sampling_rate == 1 / (p.isamp * np.float64(np.float32(p.dt)))
    assert np.allclose(np.diff(run.times), 1 / run.sampling_rate)

    assert pickle.loads(pickle.dumps(p)) == p
    again = pickle.loads(pickle.dumps(run))
    for name in ("seismograms", "snapshots", "times", "receivers", "receiver_offsets", "station_names",
                 "sampling_rate", "log", "setup", "unstable_step"):
        assert np.array_equal(getattr(again, name), getattr(run, name)), name
    assert again.parameters == run.parameters
    assert again.pressure is None
    with_pressure = cheb2d.run(short(pressure="yes"))
    assert np.array_equal(pickle.loads(pickle.dumps(with_pressure)).pressure, with_pressure.pressure)

    (tmp_path / "stations.txt").write_text("100 0 ALPHA\n900 0 B-2\n")
    monkeypatch.chdir(tmp_path)
    assert cheb2d.run(short(receivers="stations.txt")).station_names == ["ALPHA", "B-2"]


def test_worker_processes_run_parameters_and_hand_back_runs():
    shots = [short(xxs=x) for x in (400.0, 600.0)]
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        runs = list(pool.map(cheb2d.run, shots))
    for p, run in zip(shots, runs):
        assert run.parameters == p
        assert np.array_equal(run.seismograms, cheb2d.run(p).seismograms)


def test_to_stream_without_obspy_names_the_files_obspy_reads(monkeypatch):
    monkeypatch.setitem(sys.modules, "obspy", None)
    with pytest.raises(ImportError, match="export the run's files to SAC or SU with cheb2d-export"):
        cheb2d.run(short()).to_stream()


class Trace:
    def __init__(self, data, header):
        self.data, self.stats = data, header


def test_to_stream_gives_a_trace_per_station_and_component(monkeypatch):
    # A stand-in with ObsPy's names, to see what the module hands it.
    obspy = types.ModuleType("obspy")
    obspy.Stream, obspy.Trace, obspy.UTCDateTime = list, Trace, lambda t: ("UTCDateTime", t)
    monkeypatch.setitem(sys.modules, "obspy", obspy)
    run = cheb2d.run(short())
    stream = run.to_stream()
    assert len(stream) == 2 * 17
    first, last = stream[0], stream[-1]
    assert (first.stats["station"], first.stats["channel"]) == ("R001", "VX")
    assert (last.stats["station"], last.stats["channel"]) == ("R017", "VZ")
    assert first.stats["sampling_rate"] == run.sampling_rate
    assert first.stats["starttime"] == ("UTCDateTime", 0)
    assert last.data.dtype == np.float32 and last.data[0] == 0
    assert np.array_equal(last.data[1:], run.seismograms[1, 16])
