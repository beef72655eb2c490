"""Reads the HDF5 file of cheb2d-export back with h5py and compares every
value, bit for bit, with the run's text files and its parameter file.
Prints what it checked and exits 0, prints the first mismatch and exits 1,
or exits 77 when h5py is not installed.

--dir DIR --stem STEM --params FILE --samples NRT --snapshots N --points NPX NPZ
and the receivers: --receivers (STEM_receivers) or --ixa --irec --izrec."""

import argparse
import os
import sys

import numpy as np

from check_export import fail, same_bits, text_reals

try:
    import h5py
except ImportError:
    print("h5py is not installed for this interpreter (Debian: python3-h5py)")
    sys.exit(77)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--stem", default="run")
    p.add_argument("--params", required=True)
    p.add_argument("--samples", type=int, required=True)
    p.add_argument("--snapshots", type=int, required=True)
    p.add_argument("--points", type=int, nargs=2, required=True)
    p.add_argument("--receivers", action="store_true")
    p.add_argument("--ixa", type=int)
    p.add_argument("--irec", type=int)
    p.add_argument("--izrec", type=int)
    p.add_argument("--names")
    args = p.parse_args()

    def file(suffix):
        return os.path.join(args.dir, args.stem + suffix)

    f = h5py.File(file(".h5"), "r")
    checked = 0

    def same(name, expected):
        nonlocal checked
        if not same_bits(f[name][()], expected):
            fail(f"{name}: differs from the text files")
        checked += np.size(expected)

    npx, npz = args.points
    xco, zco = text_reals(file("_xco")), text_reals(file("_zco"))
    same("grid/x", xco)
    same("grid/z", zco)
    rec = text_reals(file("_rec"))
    nr, nrt = int(rec[0]), args.samples
    if args.receivers:
        positions = text_reals(file("_receivers"))[1:].reshape(-1, 2)
    else:
        positions = np.array([[xco[args.ixa + r * args.irec], zco[args.izrec]] for r in range(nr)], np.float32)
    same("receivers/x", positions[:, 0])
    same("receivers/z", positions[:, 1])
    same("receivers/offset", rec[1:])
    names = args.names.split(",") if args.names else [f"R{r:03d}" for r in range(1, nr + 1)]
    if list(f["receivers/name"].asstr()[()]) != names:
        fail(f"receivers/name: {list(f['receivers/name'].asstr()[()])}, expected {names}")
    for c in ("x", "z"):
        same(f"seismograms/v{c}", text_reals(file("_" + c)).reshape(nr, nrt))
        same(f"snapshots/v{c}", text_reals(file(f"_{c}_snp")).reshape(args.snapshots, npx, npz))

    text = open(args.params, encoding="utf-8", errors="surrogateescape").read()
    if f.attrs["parameter_file"] != text or f.attrs["format"] != "cheb2d run":
        fail("the root's attributes are not the parameter file and the format")
    # The values after column 15 of lines 2 (seisfile), 4 (nt), 5 (dt) and 24 (ssamp).
    lines = text.splitlines()
    values = {name: lines[number - 1][15:].strip() for name, number in
              (("seisfile", 2), ("nt", 4), ("dt", 5), ("ssamp", 24))}
    attrs = f["parameters"].attrs
    dt = np.float32(values["dt"])
    if attrs["nt"] != int(values["nt"]) or attrs["dt"] != dt or attrs["seisfile"] != values["seisfile"]:
        fail(f"parameters: nt {attrs['nt']}, dt {attrs['dt']}, seisfile {attrs['seisfile']} are not the file's")
    settings = dict(line.split("=", 1) for line in text.splitlines()[32:] if "=" in line and not line.startswith("#"))
    settings = {k.strip(): v.split("#")[0].strip() for k, v in settings.items()}
    if dict(f["settings"].attrs) != settings:
        fail(f"settings: {dict(f['settings'].attrs)}, expected {settings}")
    steps = f["snapshots/steps"][()]
    if list(steps) != [int(values["ssamp"]) * k for k in range(1, args.snapshots + 1)]:
        fail(f"snapshots/steps: {list(steps)}")
    print(f"checked {checked} values")


if __name__ == "__main__":
    main()
