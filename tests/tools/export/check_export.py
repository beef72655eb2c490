"""Reads cheb2d-export's files back with segyio and NumPy and compares every
value, bit for bit, with the run's text files. Prints what it checked and
exits 0, or prints the first mismatch and exits 1."""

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


def check_segy(path, seis, rec, xco, zco, args):
    nr = int(rec[0])
    offsets = rec[1:]
    nrt = len(seis) // nr
    with segyio.open(path, ignore_geometry=True) as f:
        if f.tracecount != nr or len(f.samples) != nrt:
            fail(f"{path}: {f.tracecount} traces of {len(f.samples)} samples, expected {nr} of {nrt}")
        if f.bin[segyio.BinField.Interval] != args.interval:
            fail(f"{path}: interval {f.bin[segyio.BinField.Interval]}, expected {args.interval}")
        if f.bin[segyio.BinField.Format] != 5 or f.bin[segyio.BinField.SEGYRevision] != 0x0100:
            fail(f"{path}: format {f.bin[segyio.BinField.Format]}, revision {f.bin[segyio.BinField.SEGYRevision]}")
        text = f.text[0].decode("ascii", "replace")
        lines = [text[i:i + 80] for i in range(0, 3200, 80)]
        if not lines[38].startswith("C39 SEG Y REV1") or not lines[39].startswith("C40 END TEXTUAL HEADER"):
            fail(f"{path}: textual header lacks the rev 1 closing lines: {lines[38]!r} {lines[39]!r}")
        if args.component not in lines[0]:
            fail(f"{path}: textual header line 1 does not name {args.component}: {lines[0]!r}")
        for i in range(nr):
            if not same_bits(f.trace[i], seis[i * nrt:(i + 1) * nrt]):
                fail(f"{path}: trace {i + 1} differs from the text file")
            h = f.header[i]
            T = segyio.TraceField
            ix = args.ixa + i * args.irec
            scalco, scalel = h[T.SourceGroupScalar], h[T.ElevationScalar]
            expect = {
                T.TRACE_SEQUENCE_LINE: i + 1,
                T.TRACE_SEQUENCE_FILE: i + 1,
                T.TraceNumber: i + 1,
                T.TRACE_SAMPLE_COUNT: nrt,
                T.TRACE_SAMPLE_INTERVAL: args.interval,
                T.offset: int(np.round(np.float64(offsets[i]))),
            }
            for field, value in expect.items():
                if h[field] != value:
                    fail(f"{path}: trace {i + 1} header {field} is {h[field]}, expected {value}")
            # Coordinates within half a unit of the scaled field.
            for what, stored, scalar, value in [
                ("group x", h[T.GroupX], scalco, xco[ix]),
                ("source x", h[T.SourceX], scalco, args.xxs),
                ("group elevation", h[T.ReceiverGroupElevation], scalel, -zco[args.izrec]),
                ("source depth", h[T.SourceDepth], scalel, args.zzs),
            ]:
                unit = scaled(1.0, scalar)
                if abs(scaled(float(stored), scalar) - float(value)) > unit / 2 + 1e-6 * abs(float(value)):
                    fail(f"{path}: trace {i + 1} {what} {stored} (scalar {scalar}) is not {value}")
    return nr * nrt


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
    p.add_argument("--stem", required=True)
    p.add_argument("--interval", type=int, required=True)
    p.add_argument("--ixa", type=int, required=True)
    p.add_argument("--irec", type=int, required=True)
    p.add_argument("--izrec", type=int, required=True)
    p.add_argument("--xxs", type=float, required=True)
    p.add_argument("--zzs", type=float, required=True)
    p.add_argument("--snapshots", type=int, required=True, help="expected count; 0: no snapshot array")
    p.add_argument("--points", type=int, nargs=2, required=True, help="grid points along x and z")
    args = p.parse_args()

    def file(suffix):
        return os.path.join(args.dir, args.stem + suffix)

    rec, xco, zco = text_reals(file("_rec")), text_reals(file("_xco")), text_reals(file("_zco"))
    checked = 0
    for comp in ("x", "z"):
        args.component = "V_" + comp.upper()
        checked += check_segy(file(f"_{comp}.sgy"), text_reals(file(f"_{comp}")), rec, xco, zco, args)

    npx, npz = args.points
    grid = np.stack([np.repeat(xco[:, None], npz, axis=1), np.repeat(zco[None, :], npx, axis=0)])
    checked += check_npy(file("_grid.npy"), (2, npx, npz), grid)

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
