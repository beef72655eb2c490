"""Reads the SU and SAC files of cheb2d-export back and compares every
sample, bit for bit, and the headers with the run's text files: the SU
files with segyio's SU reader, the SAC files with a reader written here
from the SAC format's description (a 632-byte header of 70 floats, 40
integers and 23 strings, kevnm of 16 characters and the others of 8; then
npts floats; byte order told by nvhdr = 6). Prints what it checked and exits
0, or prints the first mismatch and exits 1.

--dir DIR --stem STEM --samples NRT --isamp N --dt-ms MS --interval US
--xxs X --zzs Z, the receivers of STEM_receivers (--receivers) or of the
line --ixa --irec --izrec, and the station names (--names A,B,...; default
R001, R002, ...)."""

import argparse
import os
import struct

import numpy as np
import segyio
import segyio.su

from check_export import fail, same_bits, text_reals

SAC_FLOATS = ["delta", "depmin", "depmax", "scale", "odelta", "b", "e", "o", "a", "fmt"] + \
    [f"t{i}" for i in range(10)] + ["f"] + [f"resp{i}" for i in range(10)] + \
    ["stla", "stlo", "stel", "stdp", "evla", "evlo", "evel", "evdp", "mag"] + \
    [f"user{i}" for i in range(10)] + ["dist", "az", "baz", "gcarc", "sb", "sdelta", "depmen", "cmpaz", "cmpinc",
                                      "xminimum", "xmaximum", "yminimum", "ymaximum"] + [f"unused{i}" for i in range(7)]
SAC_INTS = ["nzyear", "nzjday", "nzhour", "nzmin", "nzsec", "nzmsec", "nvhdr", "norid", "nevid", "npts", "nsnpts",
            "nwfid", "nxsize", "nysize", "unused8", "iftype", "idep", "iztype", "unused9", "iinst", "istreg", "ievreg",
            "ievtyp", "iqual", "isynth", "imagtyp", "imagsrc"] + [f"unused{i}" for i in range(10, 18)] + \
    ["leven", "lpspol", "lovrok", "lcalda", "unused18"]
SAC_TEXTS = [("kstnm", 8), ("kevnm", 16), ("khole", 8), ("ko", 8), ("ka", 8)] + [(f"kt{i}", 8) for i in range(10)] + \
    [("kf", 8), ("kuser0", 8), ("kuser1", 8), ("kuser2", 8), ("kcmpnm", 8), ("knetwk", 8), ("kdatrd", 8), ("kinst", 8)]
assert len(SAC_FLOATS) == 70 and len(SAC_INTS) == 40 and sum(n for _, n in SAC_TEXTS) == 192


def read_sac(path):
    data = open(path, "rb").read()
    order = "<" if struct.unpack("<i", data[280 + 6 * 4:280 + 7 * 4])[0] == 6 else ">"
    floats = struct.unpack(order + "70f", data[:280])
    ints = struct.unpack(order + "40i", data[280:440])
    header = dict(zip(SAC_FLOATS, floats))
    header.update(zip(SAC_INTS, ints))
    at = 440
    for name, width in SAC_TEXTS:
        header[name] = data[at:at + width].decode("ascii").rstrip(" ")
        at += width
    if header["nvhdr"] != 6:
        fail(f"{path}: header version {header['nvhdr']}, expected 6")
    samples = np.frombuffer(data[632:], dtype=order + "f4")
    if len(samples) != header["npts"]:
        fail(f"{path}: {len(samples)} samples after the header, npts says {header['npts']}")
    return header, samples.astype(np.float32)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--stem", default="run")
    p.add_argument("--samples", type=int, required=True)
    p.add_argument("--isamp", type=int, required=True)
    p.add_argument("--dt-ms", type=float, required=True, help="line 5 of the parameter file, ms")
    p.add_argument("--interval", type=int, required=True, help="the sample interval in whole microseconds")
    p.add_argument("--xxs", type=float, required=True)
    p.add_argument("--zzs", type=float, required=True)
    p.add_argument("--receivers", action="store_true")
    p.add_argument("--ixa", type=int)
    p.add_argument("--irec", type=int)
    p.add_argument("--izrec", type=int)
    p.add_argument("--names")
    args = p.parse_args()

    def file(suffix):
        return os.path.join(args.dir, args.stem + suffix)

    xco, zco = text_reals(file("_xco")), text_reals(file("_zco"))
    rec = text_reals(file("_rec"))
    nr, nrt = int(rec[0]), args.samples
    # The run's dt in s is dt_ms * 0.001, each in single precision.
    dt = np.float32(np.float64(np.float32(args.dt_ms)) * np.float64(np.float32(0.001)))
    delta = np.float32(args.isamp * np.float64(dt))
    if args.receivers:
        positions = text_reals(file("_receivers"))[1:].reshape(-1, 2)
    else:
        positions = np.array([[xco[args.ixa + r * args.irec], zco[args.izrec]] for r in range(nr)], np.float32)
    names = args.names.split(",") if args.names else [f"R{r:03d}" for r in range(1, nr + 1)]
    checked = 0
    for comp in ("x", "z"):
        seis = text_reals(file("_" + comp)).reshape(nr, nrt)
        expected = np.concatenate([np.zeros((nr, 1), np.float32), seis], axis=1)

        su = file(f"_{comp}.su")
        T = segyio.TraceField
        with segyio.su.open(su, endian="little", ignore_geometry=True) as f:
            if f.tracecount != nr or len(f.samples) != nrt + 1:
                fail(f"{su}: {f.tracecount} traces of {len(f.samples)} samples, expected {nr} of {nrt + 1}")
            for r in range(nr):
                h = f.header[r]
                if not same_bits(f.trace[r], expected[r]):
                    fail(f"{su}: trace {r + 1} differs from the text file")
                for field, value in ((T.TraceNumber, r + 1), (T.TRACE_SAMPLE_INTERVAL, args.interval),
                                     (T.TRACE_SAMPLE_COUNT, nrt + 1), (T.offset, int(np.round(np.float64(rec[1 + r]))))):
                    if h[field] != value:
                        fail(f"{su}: trace {r + 1} header {field} is {h[field]}, expected {value}")
                scalco = h[T.SourceGroupScalar]
                x = h[T.GroupX] / -scalco if scalco < 0 else h[T.GroupX] * scalco
                if abs(x - positions[r, 0]) > 1e-3:
                    fail(f"{su}: trace {r + 1} group x {x}, expected {positions[r, 0]}")
                checked += nrt + 1
        raw = open(su, "rb").read()
        for r in range(nr):
            at = r * (240 + 4 * (nrt + 1)) + 232
            name = raw[at:at + 8].rstrip(b"\0").decode("ascii")
            if name != names[r]:
                fail(f"{su}: trace {r + 1} names station {name!r} in bytes 233-240, expected {names[r]!r}")

        for r in range(nr):
            path = os.path.join(args.dir, args.stem + "_sac", f"{names[r]}.V{comp.upper()}.sac")
            h, samples = read_sac(path)
            if not same_bits(samples, expected[r]):
                fail(f"{path}: the samples differ from the text file")
            x, z = (float(v) for v in positions[r])
            want = {
                "delta": delta, "b": 0.0, "npts": nrt + 1, "iftype": 1, "idep": 7, "iztype": 9, "leven": 1,
                "kstnm": names[r], "kcmpnm": "V" + comp.upper(), "kevnm": args.stem[:16],
                "user0": np.float32(x), "user1": np.float32(z), "user2": np.float32(args.xxs),
                "user3": np.float32(args.zzs), "user4": rec[1 + r], "stdp": np.float32(z),
                "cmpinc": 90.0 if comp == "x" else 180.0, "cmpaz": 90.0 if comp == "x" else 0.0,
                "depmin": expected[r].min(), "depmax": expected[r].max(),
                "e": np.float32(nrt * np.float64(delta)),
                "dist": np.float32(np.hypot(x - args.xxs, z - args.zzs) / 1000),
                "evdp": np.float32(args.zzs / 1000), "stla": -12345.0, "knetwk": "-12345", "nzyear": -12345,
            }
            for key, value in want.items():
                if h[key] != value:
                    fail(f"{path}: {key} is {h[key]!r}, expected {value!r}")
            checked += len(samples)
    extra = sorted(set(os.listdir(file("_sac"))) - {f"{n}.V{c}.sac" for n in names for c in "XZ"})
    if extra:
        fail(f"{file('_sac')}: holds files of no receiver: {extra}")
    print(f"checked {checked} values")


if __name__ == "__main__":
    main()
