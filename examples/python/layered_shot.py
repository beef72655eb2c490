#!/usr/bin/env python3
"""A shot over three layers, run from Python: the medium is built in NumPy
on the run's grid, the simulation runs in this process, and matplotlib
draws the shot gather and a snapshot into PNG files.

    /usr/bin/python3 examples/python/layered_shot.py [OUTDIR]

OUTDIR (default layered_shot/) receives shot_gather.png and snapshot.png.
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import cheb2d  # noqa: E402

# Layers: top depth (m), vp, vs (m/s), density (kg/m^3); the last one
# reaches down to the bottom of the model.
LAYERS = np.array([
    (0.0, 2000.0, 1100.0, 1900.0),
    (150.0, 3000.0, 1700.0, 2200.0),
    (450.0, 4000.0, 2300.0, 2500.0),
])

out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "layered_shot")
out.mkdir(parents=True, exist_ok=True)

# An explosion 20 m below a free surface (ibound 3: free at z = 0,
# absorbing elsewhere), a line of receivers 12 m deep, on a stretched grid
# of 121 x 61 points over 2000 m x 1000 m. model_type 4 takes the medium
# given below instead of a media file.
p = cheb2d.Parameters(
    seisfile="layered_shot", nt=2400, tord=4, model_type=4,
    xxs=1000.0, zzs=20.0, source_type=3, aa=12.0, alpha=20.0,
    ixa=4, ixe=116, irec=1, izrec=2, isamp=2, ssamp=1200,
    ibound=3, icheck=500, xmax=2000.0, zmax=1000.0, istretch=1, gammax=0.99, gammaz=0.99,
    nx=120, nz=60)

# The medium on the grid points: each row takes the layer its depth lies in.
x, z = p.grid()
layer = np.searchsorted(LAYERS[:, 0], z, side="right") - 1
vp, vs, rho = (np.broadcast_to(LAYERS[layer, k], (len(x), len(z))) for k in (1, 2, 3))

# The time step from the smallest grid spacing: a stability factor of 0.5
# (vp * dt / spacing) leaves a margin for the fourth-order step.
spacing = min(np.diff(x).min(), np.diff(z).min())
p.dt_ms = float(f"{0.5 * spacing / LAYERS[:, 1].max() * 1000.0:.2g}")


def progress(step, nt):
    print(f"\rstep {step}/{nt}", end="", file=sys.stderr, flush=True)


run = cheb2d.run(p, progress=progress, medium=(vp, vs, rho))
print(file=sys.stderr)
print(f"dt = {p.dt_ms} ms, stability factors {run.setup['stability_x']:.3f} (x), {run.setup['stability_z']:.3f} (z)")

# The shot gather: v_z at every receiver against time, each trace on one
# colour scale clipped at the 99th percentile.
vz = run.seismograms[1]
offsets = run.receiver_offsets
clip = np.percentile(np.abs(vz), 99)
fig, ax = plt.subplots(figsize=(7, 5))
ax.pcolormesh(offsets, run.times, vz.T, cmap="seismic", vmin=-clip, vmax=clip, shading="gouraud")
ax.invert_yaxis()
ax.set_xlabel("offset from the source (m)")
ax.set_ylabel("time (s)")
ax.set_title(f"v_z at {len(offsets)} receivers, {run.receivers[0, 1]:.0f} m deep")
fig.savefig(out / "shot_gather.png", dpi=100)

# A snapshot of v_z on the (uneven) grid, with the layer tops.
k = len(run.snapshots) - 1
t = (k + 1) * p.ssamp * p.dt
snap = run.snapshots[k, 1]
clip = np.percentile(np.abs(snap), 99)
fig, ax = plt.subplots(figsize=(8, 4.5))
ax.pcolormesh(x, z, snap.T, cmap="seismic", vmin=-clip, vmax=clip, shading="gouraud")
for top in LAYERS[1:, 0]:
    ax.axhline(top, color="k", lw=0.8, ls="--")
ax.plot([p.xxs], [p.zzs], "k*", ms=10)
ax.set_ylim(p.zmax, 0)
ax.set_aspect("equal")
ax.set_xlabel("x (m)")
ax.set_ylabel("z (m)")
ax.set_title(f"v_z at t = {t:.3f} s")
fig.savefig(out / "snapshot.png", dpi=100)

print(f"wrote {out / 'shot_gather.png'} and {out / 'snapshot.png'}")
