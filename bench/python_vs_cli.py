#!/usr/bin/env python3
"""The Python module's run against the program's on the same parameters:
wall and processor time of each, taken in turns, and their ratios.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_vs_cli.py \\
        [--cli build/cheb2d] [--params examples/homogeneous.par] [--nt 600] \\
        [--threads 1] [--repeats 5]

The program runs as a process in a scratch folder (its time includes the
process start); the module runs in this process with outdir set, so that
both write the same files, and once more without files. Processor time is
user + system time of the program's process or of this process during the
run (every thread's). Each figure is the median of the repeats; the three
runs of a repeat come in a random order, one right after the other, and the
ratio is also given as the median of the ratios within each repeat, which
a change in the machine's load between repeats does not move.
"""
import argparse
import os
import random
import resource
import pathlib
import statistics
import subprocess
import tempfile
import time

import cheb2d

here = pathlib.Path(__file__).resolve().parent.parent
ap = argparse.ArgumentParser()
ap.add_argument("--cli", default=str(here / "build" / "cheb2d"))
ap.add_argument("--params", default=str(here / "examples" / "homogeneous.par"))
ap.add_argument("--nt", type=int, default=600)
ap.add_argument("--threads", type=int, default=1)
ap.add_argument("--repeats", type=int, default=5)
args = ap.parse_args()

p = cheb2d.Parameters.read(args.params).copy(nt=args.nt)
kinds = ("program", "module, files", "module, no files")
wall = {k: [] for k in kinds}
cpu = {k: [] for k in kinds}


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def measure(kind, work, clock):
    start_wall, start_cpu = time.perf_counter(), clock()
    work()
    wall[kind].append(time.perf_counter() - start_wall)
    cpu[kind].append(clock() - start_cpu)


with tempfile.TemporaryDirectory() as scratch:
    scratch = pathlib.Path(scratch)
    p.write(scratch / "params.par")
    (scratch / "cli").mkdir()
    env = {**os.environ, "OMP_NUM_THREADS": str(args.threads)}
    program = [args.cli, str(scratch / "params.par")]
    runs = {
        "program": (lambda: subprocess.run(program, cwd=scratch / "cli", env=env, check=True,
                                           stdout=subprocess.DEVNULL), children_cpu),
        "module, files": (lambda: cheb2d.run(p, outdir=scratch / "module", threads=args.threads), time.process_time),
        "module, no files": (lambda: cheb2d.run(p, threads=args.threads), time.process_time),
    }
    order = random.Random(1)
    for _ in range(args.repeats):
        for kind in order.sample(kinds, len(kinds)):
            measure(kind, *runs[kind])

grid = f"{p.nx + 1} x {p.nz + 1}"
print(f"{pathlib.Path(args.params).name}: {grid} grid, {p.nt} steps, {args.threads} thread(s), "
      f"median of {args.repeats}")
for label, figures in (("wall", wall), ("processor", cpu)):
    base = statistics.median(figures["program"])
    print(f" {label} time")
    for kind, t in figures.items():
        m = statistics.median(t)
        paired = statistics.median(a / b for a, b in zip(t, figures["program"]))
        print(f"  {kind:18s} {m:8.3f} s   ratio {m / base:6.3f}, paired {paired:6.3f}   "
              f"(min {min(t):.3f}, max {max(t):.3f})")
