"""Reads cheb2d-export's files back with segyio and NumPy and compares every
value, bit for bit, with the run's text files. Prints what it checked and
exits 0, or prints the first mismatch and exits 1.

A run: --dir DIR --stem STEM ... checks STEM_x.sgy, STEM_z.sgy, STEM_grid.npy
and STEM_snapshots.npy; with --receivers (a run with a receivers file) each
trace's receiver x and depth are those of STEM_receivers, and so are the
values of STEM_receivers.npy. A survey: --survey N checks DIR/survey_x.sgy and
DIR/survey_z.sgy against DIR/shot_001 ... shot_N, each run with
--xxs/--zzs given once per shot."""

import argparse
import os
import sys

import numpy as np
import segyio


def text_reals(path):
    """The reals of a file of one-real CR LF records, as float32."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\r\n"):
        raise SystemExit(f"{path}: does not end with CR LF")
    records = data[:-2].split(b"\r\n")
    return np.array([float(r) for r in records], dtype=np.float64).astype(np.float32)


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float32)
    b = np.ascontiguousarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def fail(message):
    print(message)
    sys.exit(1)


def scaled(value, scalar):
    return value / -scalar if scalar < 0 else value * (scalar if scalar > 0 else 1)


class Shot:
    """The text files of one run and where its source was."""

    def __init__(self, folder, stem, number, xxs, zzs, traces, receivers=False):
        self.number, self.xxs, self.zzs = number, xxs, zzs
        self.rec = text_reals(os.path.join(folder, stem + "_rec"))
        # x and z of each receiver of a receivers file, in file order.
        self.positions = None
        if receivers:
            values = text_reals(os.path.join(folder, stem + "_receivers"))
            if int(values[0]) != int(self.rec[0]) or len(values) != 1 + 2 * int(values[0]):
                raise SystemExit(f"{folder}: {stem}_receivers does not hold the receivers of {stem}_rec")
            self.positions = values[1:].reshape(-1, 2)
        self.xco = text_reals(os.path.join(folder, stem + "_xco"))
        self.zco = text_reals(os.path.join(folder, stem + "_zco"))
        self.seis = {c: text_reals(os.path.join(folder, f"{stem}_{c}")) for c in ("x", "z")}
        self.nr = int(self.rec[0])
        # Whole traces: all of them, or those the run's store kept whole.
        self.traces = self.nr if traces is None else traces
        self.nrt = None


def check_segy(path, component, shots, nrt, args):
    traces = sum(s.traces for s in shots)
    with segyio.open(path, ignore_geometry=True) as f:
        # The first sample of every trace is t = 0, the medium at rest.
        if f.tracecount != traces or len(f.samples) != nrt + 1:
            fail(f"{path}: {f.tracecount} traces of {len(f.samples)} samples, expected {traces} of {nrt + 1}")
        if f.samples[0] != 0.0:
            fail(f"{path}: the first sample is at {f.samples[0]} ms, not 0")
        if f.bin[segyio.BinField.Interval] != args.interval:
            fail(f"{path}: interval {f.bin[segyio.BinField.Interval]}, expected {args.interval}")
        if f.bin[segyio.BinField.Format] != 5 or f.bin[segyio.BinField.SEGYRevision] != 0x0100:
            fail(f"{path}: format {f.bin[segyio.BinField.Format]}, revision {f.bin[segyio.BinField.SEGYRevision]}")
        if f.bin[segyio.BinField.Traces] != shots[0].traces:
            fail(f"{path}: {f.bin[segyio.BinField.Traces]} traces per ensemble, expected {shots[0].traces}")
        text = f.text[0].decode("ascii", "replace")
        lines = [text[i:i + 80] for i in range(0, 3200, 80)]
        if not lines[38].startswith("C39 SEG Y REV1") or not lines[39].startswith("C40 END TEXTUAL HEADER"):
            fail(f"{path}: textual header lacks the rev 1 closing lines: {lines[38]!r} {lines[39]!r}")
        if component not in lines[0]:
            fail(f"{path}: textual header line 1 does not name {component}: {lines[0]!r}")
        T = segyio.TraceField
        i = 0
        for shot in shots:
            seis = shot.seis[component[-1].lower()]
            for r in range(shot.traces):
                expected = np.concatenate([np.zeros(1, np.float32), seis[r * nrt:(r + 1) * nrt]])
                if not same_bits(f.trace[i], expected):
                    fail(f"{path}: trace {i + 1} differs from shot {shot.number}'s text file")
                h = f.header[i]
                if shot.positions is None:
                    rx, rz = shot.xco[args.ixa + r * args.irec], shot.zco[args.izrec]
                else:
                    rx, rz = shot.positions[r]
                scalco, scalel = h[T.SourceGroupScalar], h[T.ElevationScalar]
                expect = {
                    T.TRACE_SEQUENCE_LINE: i + 1,
                    T.TRACE_SEQUENCE_FILE: i + 1,
                    T.FieldRecord: shot.number,
                    T.EnergySourcePoint: shot.number,
                    T.TraceNumber: r + 1,
                    T.TRACE_SAMPLE_COUNT: nrt + 1,
                    T.TRACE_SAMPLE_INTERVAL: args.interval,
                    T.DelayRecordingTime: 0,
                    T.offset: int(np.round(np.float64(shot.rec[1 + r]))),
                }
                for field, value in expect.items():
                    if h[field] != value:
                        fail(f"{path}: trace {i + 1} header {field} is {h[field]}, expected {value}")
                # Coordinates within half a unit of the scaled field.
                for what, stored, scalar, value in [
                    ("group x", h[T.GroupX], scalco, rx),
                    ("source x", h[T.SourceX], scalco, shot.xxs),
                    ("group elevation", h[T.ReceiverGroupElevation], scalel, -rz),
                    ("source depth", h[T.SourceDepth], scalel, shot.zzs),
                ]:
                    unit = scaled(1.0, scalar)
                    if abs(scaled(float(stored), scalar) - float(value)) > unit / 2 + 1e-6 * abs(float(value)):
                        fail(f"{path}: trace {i + 1} {what} {stored} (scalar {scalar}) is not {value}")
                i += 1
    return traces * (nrt + 1)


def check_npy(path, shape, expected):
    with open(path, "rb") as f:
        major, minor = np.lib.format.read_magic(f)
    if (major, minor) != (1, 0):
        fail(f"{path}: .npy version {major}.{minor}, expected 1.0")
    a = np.load(path)
    if a.dtype != np.dtype("<f4") or a.shape != shape:
        fail(f"{path}: {a.dtype} {a.shape}, expected <f4 {shape}")
    if not same_bits(a, expected):
        fail(f"{path}: values differ from the text files")
    return a.size


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--stem", default="run")
    p.add_argument("--survey", type=int, default=0, help="shots of a survey in --dir; 0: a single run")
    p.add_argument("--interval", type=int, required=True)
    p.add_argument("--samples", type=int, required=True, help="samples per trace in the run's files (nt / isamp)")
    p.add_argument("--traces", type=int, default=None, help="whole traces per run (default: every receiver)")
    p.add_argument("--ixa", type=int, help="the receiver line (lines 19-22), unless --receivers")
    p.add_argument("--irec", type=int)
    p.add_argument("--izrec", type=int)
    p.add_argument("--receivers", action="store_true", help="receivers of a receivers file (STEM_receivers)")
    p.add_argument("--xxs", type=float, required=True, action="append")
    p.add_argument("--zzs", type=float, required=True, action="append")
    p.add_argument("--shot", type=int, default=1, help="field record number of a single run")
    p.add_argument("--snapshots", type=int, default=0, help="expected count; 0: no snapshot array")
    p.add_argument("--points", type=int, nargs=2, help="grid points along x and z")
    args = p.parse_args()
    if not args.receivers and None in (args.ixa, args.irec, args.izrec):
        p.error("--ixa, --irec and --izrec are needed without --receivers")

    checked = 0
    if args.survey:
        shots = [Shot(os.path.join(args.dir, f"shot_{k:03d}"), f"shot_{k:03d}", k, args.xxs[k - 1], args.zzs[k - 1],
                      args.traces, args.receivers) for k in range(1, args.survey + 1)]
        for comp in ("x", "z"):
            checked += check_segy(os.path.join(args.dir, f"survey_{comp}.sgy"), "V_" + comp.upper(), shots,
                                  args.samples, args)
        print(f"checked {checked} values")
        return

    def file(suffix):
        return os.path.join(args.dir, args.stem + suffix)

    shot = Shot(args.dir, args.stem, args.shot, args.xxs[0], args.zzs[0], args.traces, args.receivers)
    for comp in ("x", "z"):
        checked += check_segy(file(f"_{comp}.sgy"), "V_" + comp.upper(), [shot], args.samples, args)

    npx, npz = args.points
    xco, zco = shot.xco, shot.zco
    grid = np.stack([np.repeat(xco[:, None], npz, axis=1), np.repeat(zco[None, :], npx, axis=0)])
    checked += check_npy(file("_grid.npy"), (2, npx, npz), grid)

    if shot.positions is not None:
        checked += check_npy(file("_receivers.npy"), shot.positions.shape, shot.positions)
    elif os.path.exists(file("_receivers.npy")):
        fail("a receiver array was written for a run without a receivers file")

    if args.snapshots > 0:
        n = args.snapshots
        sx = text_reals(file("_x_snp")).reshape(n, npx, npz)
        sz = text_reals(file("_z_snp")).reshape(n, npx, npz)
        checked += check_npy(file("_snapshots.npy"), (n, 2, npx, npz), np.stack([sx, sz], axis=1))
    elif os.path.exists(file("_snapshots.npy")):
        fail("a snapshot array was written for a run without snapshots")
    print(f"checked {checked} values")


if __name__ == "__main__":
    main()
