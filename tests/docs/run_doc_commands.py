"""Runs the shell commands of the README and of docs/*.md as they are written
and compares what they print with what the page shows.

Every ```sh block of the pages is read. In a block of a terminal session
(lines that start with "$ ") each command's standard output must be the
lines the page shows after it, where a line "..." stands for any lines and
the project folder reads as the page's /home/me/cheb2d; the commands of the
other blocks must end with exit status 0, and one whose comment is a value
(`print(run.seismograms.shape)'   # (2, 17, 900)`) must print it last. The commands of one block run one
after the other in one folder, as typed into one shell (a `cd` holds for
the next), in a scratch project: the examples copied, the Makefile, and
`build` the build folder under test, whose programs are on PATH as once
installed. Files the pages name as the reader's own (my_run.par,
template.par, shots.txt, my_script.py) are written there first.

A command that is not run as written is in COMMANDS below with the reason:
one that is another test's (the suite, the install test, the benchmarks),
one that reaches outside the scratch project, or, without --all, one that
takes longer than a test should (the bundled examples' full runs; its block
is left out with it). A command of the table that no page holds is an
error.

The ```python blocks of a page run the same way, one after the other in
one interpreter (a name one block defines holds for the next), with the
build's module; a line that is an expression with a comment that starts
with a value (`run.seismograms.shape   # (2, 17, 300): ...`) must give that
value. PYTHON_BLOCKS lists the blocks not run as written.

usage: run_doc_commands.py SOURCE BUILD [--all]"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PROJECT_SHOWN = "/home/me/cheb2d"

# Commands not run as written: what is done instead (None: nothing; "slow":
# run only with --all) and why.
COMMANDS = {
    "make test": (None, "the suite that runs this test"),
    "make install PREFIX=$HOME/cheb2d": (None, "tests/install/test_install.sh installs and runs every program"),
    "cmake --preset release": (None, "configures a build folder of its own: the suite's build is the one under test"),
    "cmake --build --preset release -j": (None, "builds that folder"),
    "ctest --preset release -j 6": (None, "runs the suite"),
    "make bench": (None, "the benchmarks (docs/performance.md), minutes long"),
    "build/bench/cheb2d_bench --points=401": (None, "a benchmark"),
    "build/bench/cheb2d_bench --benchmark_filter='pder_exact|step_rk4'": (None, "a benchmark"),
    "build/bench/cheb2d_bench --benchmark_filter='layer_cost'": (None, "a benchmark"),
    "build/bench/cheb2d_bench_point_source": (None, "a benchmark"),
    "bench/sizes.sh build 65 101 201 401 801": (None, "a benchmark"),
    "build/bench/cheb2d_bench_team --rounds=3": (None, "a benchmark"),
    "bench/thread_default.sh build/cheb2d 1 2 4 8 15": (None, "a benchmark that loads the machine"),
    "bench/build_baseline.sh /tmp/baseline": (None, "builds the baseline of a benchmark"),
    "make bench BASELINE_DIR=/tmp/baseline": (None, "a benchmark"),
    "NEW_ENV=OMP_NUM_THREADS=3 bench/compare_builds.sh OLD/cheb2d build/cheb2d": (
        None, "OLD/cheb2d stands for another build; CI compares the builds"),
    "bench/compare_builds.sh OLD/cheb2d build/cheb2d": (None, "OLD/cheb2d stands for another build"),
    "PYTHONPATH=build/python /usr/bin/python3 bench/python_vs_cli.py --nt 150 --threads 1 --repeats 31": (
        None, "a benchmark"),
    "bench/ranks_scaling.sh build/cheb2d build/tests/support/write_params": (None, "a benchmark, minutes long"),
    "mpirun -np 4 build/cheb2d run.par > run.log": (
        None, "run.par stands for the reader's patches; tests/ranks/ runs the program on 1 to 4 ranks"),
    # make python installs the module for /usr/bin/python3, outside the
    # scratch project; the commands find the build's module on PYTHONPATH,
    # as the pages say a build tree is used.
    "make python": (":", "installs outside the scratch project; PYTHONPATH names the build's module"),
    # make run builds the programs first: the build under test is built.
    "make run": ("slow", "the bundled example's 1800 steps; make does not build the built programs again"),
    "cd runs/layered && ../../build/cheb2d < ../../examples/layered.par > layered.log": (
        "slow", "the layered example's 1800 steps"),
    "../../build/cheb2d < ../../examples/homogeneous.par > homogeneous.log": (
        "slow", "the bundled example's 1800 steps"),
    "/usr/bin/python3 examples/python/layered_shot.py layered_shot/": ("slow", "about 20 s"),
    "cheb2d-survey -j 4 --threads 2 --sshlogin : --sshlogin alice@ws2 --sshlogin alice@ws3 \\\n"
    "    template.par shots.txt /shared/surveys/line7": (
        None, "other machines over ssh: the survey tests run it on two ssh servers of their own"),
    "cheb2d-survey --slurm --wait -j 20 --threads 4 --sbatch-option=--partition=long \\\n"
    "    template.par shots.txt /scratch/alice/line7": (
        None, "a Slurm cluster: the survey tests run it on a one-node cluster of their own"),
    "/usr/bin/python3 -c 'import cheb2d\nrun = cheb2d.run(cheb2d.Parameters.read(\"examples/homogeneous.par\"))\n"
    "print(run.seismograms.shape)'": ("slow", "the bundled example's 1800 steps"),
    "build/tests/physics/cheb2d_physics_tests --gtest_filter="
    "'PatchesHalfSpaces.*:PatchesWhiteNoise.*:*LayerEnergy*Patches*:*BreaksInTheLayer*'": (
        None, "physics tests of the suite"),
    "build/tests/physics/cheb2d_verify runs/verify patches patches_noise": (None, "make verify's sections, minutes long"),
    "OMP_NUM_THREADS=1 build/bench/cheb2d_bench_patches": (None, "a benchmark"),
    "cd examples && OMP_NUM_THREADS=8 /usr/bin/time -v ../build/cheb2d scale.par > scale.log": (
        "slow", "the scale example's 10,000 steps, minutes"),
}
# Commands a block's page says come before it, run first in its project.
BEFORE = {
    "cd runs/homogeneous": "make run",
    "cheb2d-survey --resume -j 4 template.par shots.txt runs/survey1":
        "cheb2d-survey -j 4 template.par shots.txt runs/survey1",
}
# What a slow command runs with --all, when it is not the command itself.
WITH_ALL = {"make run": "make -o programs run"}
# Output lines a page shows of a terminal that a test cannot see: the
# progress line is drawn only when standard error is a terminal.
TERMINAL_ONLY = re.compile(r"^step +\d+/\d+ ")

# Python blocks not run as written, by their first line: None (not run),
# "slow" (only with --all) or the code run before them, and why.
PYTHON_BLOCKS = {
    "run = cheb2d.run(params, outdir=None, threads=None, progress=None, medium=None)": (
        None, "the signature of cheb2d.run, no call"),
    "from concurrent.futures import ProcessPoolExecutor": ("slow", "three runs of 2000 steps"),
    "x, z = p.grid()": ("import numpy as np", "a fragment of the reader's script, which imports NumPy as np"),
    "import subprocess": (None, "a run on MPI ranks of the reader's patches; tests/ranks/ runs the program on ranks"),
}

# The Python session of a page's blocks: each block a list of statements,
# run in one namespace; an expression statement with a value in its
# comment is checked.
SESSION = r"""
import ast, json, sys
blocks = json.load(open(sys.argv[1]))
space = {"__name__": "__main__"}
for where, before, code in blocks:
    exec(before, space)
    lines = code.splitlines()
    for node in ast.parse(code).body:
        text = "\n".join(lines[node.lineno - 1:node.end_lineno])
        comment = lines[node.end_lineno - 1][node.end_col_offset:].strip()
        if isinstance(node, ast.Expr) and comment.startswith("#") and comment[1:].strip()[:1] in "([0123456789-'\"":
            value = str(eval(compile(ast.Expression(node.value), where, "eval"), space))
            if not comment[1:].strip().startswith(value):
                print(f"{where}: `{text.strip()}` gives {value}, where the page shows {comment}")
                sys.exit(1)
        else:
            exec(compile(ast.Module([node], []), where, "exec"), space)
    print(f"{where}: ran")
"""

# The reader's own files that the pages name.
READERS_FILES = {
    "my_run.par": None,  # the bundled example, 20 steps
    "template.par": None,
    "shots.txt": "# xxs zzs\n300.0 200.0\n500.0 200.0\n700.0 200.0\n",
    "my_script.py": "import cheb2d\nprint(cheb2d.__version__)\n",
}


def blocks(source):
    pages = ["README.md"] + sorted(os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs"))
                                   if f.endswith(".md"))
    for page in pages:
        text = open(os.path.join(source, page), encoding="utf-8").read()
        for m in re.finditer(r"^([ \t]*)```sh\n(.*?)^[ \t]*```", text, re.S | re.M):
            indent = len(m.group(1))
            yield f"{page}:{text[:m.start()].count(chr(10)) + 2}", [line[indent:] for line in m.group(2).splitlines()]


def python_blocks(source, page):
    text = open(os.path.join(source, page), encoding="utf-8").read()
    for m in re.finditer(r"^([ \t]*)```python\n(.*?)^[ \t]*```", text, re.S | re.M):
        indent = len(m.group(1))
        yield (f"{page}:{text[:m.start()].count(chr(10)) + 2}",
               "\n".join(line[indent:] for line in m.group(2).splitlines()) + "\n")


def run_python(source, build, page, run_all, env, problems):
    """Runs the Python blocks of a page in one interpreter; what it says of each."""
    chosen, said = [], []
    for where, code in python_blocks(source, page):
        first = code.splitlines()[0]
        instead, why = PYTHON_BLOCKS.get(first, ("", ""))
        if instead is None or (instead == "slow" and not run_all):
            said.append(f"{where}: left out ({why})")
            continue
        chosen.append((where, "" if instead == "slow" else instead, code))
    if chosen:
        with tempfile.TemporaryDirectory() as root:
            project = scratch_project(source, build, root)
            blocks_file = os.path.join(root, "blocks.json")
            json.dump(chosen, open(blocks_file, "w"))
            r = subprocess.run([sys.executable, "-c", SESSION, blocks_file], cwd=project, env=env,
                               capture_output=True, text=True)
            said += r.stdout.splitlines()
            if r.returncode != 0:
                problems.append(f"{page}: the Python blocks stop: exit status {r.returncode}\n{r.stdout}{r.stderr}")
    return said


def complete(command):
    try:
        shlex.split(command, comments=True)
        return True
    except ValueError:
        return False


def split_comment(command):
    """The command up to its comment (a '#' after a blank, outside quotes),
    and the comment's text."""
    quote = None
    for i, c in enumerate(command):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or command[i - 1].isspace()):
            return command[:i].strip(), command[i + 1:].strip()
    return command.strip(), ""


def parse(lines):
    """(session, [(command, shown output lines)]) of a block. Outside a
    session, a command whose comment is a value (`# (2, 17, 900)`) shows
    it as the last line it prints."""
    session = any(line.startswith("$ ") for line in lines)
    steps, i = [], 0
    while i < len(lines):
        line = lines[i]
        if session and not line.startswith("$ "):
            raise ValueError(f"output before the first command: {line!r}")
        command = line[2:] if session else line
        i += 1
        while not complete(command) and i < len(lines):
            command += "\n" + lines[i]
            i += 1
        shown = []
        while session and i < len(lines) and not lines[i].startswith("$ "):
            shown.append(lines[i])
            i += 1
        command, comment = split_comment(command)
        if not session and comment[:1] in tuple("([0123456789"):
            shown = ["...", comment]
        if command:
            steps.append((command, shown))
    return session, steps


def matches(shown, actual):
    """Whether the actual lines are the shown ones, "..." standing for any lines."""
    shown = [line for line in shown if not TERMINAL_ONLY.match(line)]
    if not shown:
        return not actual
    if shown[0] == "...":
        return any(matches(shown[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and actual[0] == shown[0] and matches(shown[1:], actual[1:])


def scratch_project(source, build, root):
    project = os.path.join(root, "cheb2d")
    os.mkdir(project)
    shutil.copytree(os.path.join(source, "examples"), os.path.join(project, "examples"))
    shutil.copy(os.path.join(source, "Makefile"), project)
    os.symlink(os.path.abspath(build), os.path.join(project, "build"))
    for name, text in READERS_FILES.items():
        if text is None:
            par = open(os.path.join(source, "examples", "homogeneous.par")).read()
            text = re.sub(r"^(nt +)1800$", r"\g<1>  20", par, flags=re.M)
        open(os.path.join(project, name), "w").write(text)
    return project


def run_block(where, lines, source, build, run_all, env, problems):
    session, steps = parse(lines)
    if steps and steps[0][0] in BEFORE:
        steps = [(BEFORE[steps[0][0]], ["..."])] + steps
    commands = [command for command, _ in steps]
    slow = [c for c in commands if COMMANDS.get(c, ("",))[0] == "slow"]
    if slow and not run_all:
        return f"{where}: left out ({COMMANDS[slow[0]][1]}; --all runs it)"
    with tempfile.TemporaryDirectory() as root:
        project = scratch_project(source, build, root)
        cwd = project
        ran = 0
        for command, shown in steps:
            instead, _ = COMMANDS.get(command, (command, ""))
            if instead == "slow":
                instead = WITH_ALL.get(command, command)
            if instead is None:
                continue
            ran += 1
            # The command in bash, in the folder the block's commands left;
            # the folder it leaves is the next one's.
            here = os.path.join(root, "cwd")
            script = (f"cd {shlex.quote(cwd)} || exit 99\n{instead}\n"
                      f"status=$?\npwd > {shlex.quote(here)}\nexit $status\n")
            r = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True)
            if os.path.exists(here):
                cwd = open(here).read().strip()
            label = f"{where}: `{command}`"
            if r.returncode != 0:
                problems.append(f"{label}: exit status {r.returncode}\n{r.stdout}{r.stderr}")
                return None
            if session or shown:
                actual = r.stdout.replace(project, PROJECT_SHOWN).splitlines()
                if not matches(shown, actual):
                    problems.append(f"{label}: prints\n" + "\n".join(actual) + "\nwhere the page shows\n" +
                                    "\n".join(shown))
                    return None
    return f"{where}: ran {ran} of its {len(steps)} commands"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("source")
    p.add_argument("build")
    p.add_argument("--all", action="store_true", help="also the commands that take longer than a test should")
    args = p.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    # The programs the pages call by name are on PATH, as once installed.
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1",
               OMP_NUM_THREADS=os.environ.get("OMP_NUM_THREADS", "1"),
               PATH=build + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
    env["HOME"] = tempfile.mkdtemp()  # $HOME of the pages' commands, not the user's
    # A page's `make` prints what it prints from a shell, not the "Entering
    # directory" lines of a make started inside another (make check-docs).
    for key in ("MAKELEVEL", "MAKEFLAGS", "MFLAGS", "MAKEOVERRIDES"):
        env.pop(key, None)
    problems, seen = [], set()
    try:
        for where, lines in blocks(source):
            try:
                _, steps = parse(lines)
            except ValueError as e:
                problems.append(f"{where}: {e}")
                continue
            seen.update(command for command, _ in steps)
            print(run_block(where, lines, source, build, args.all, env, problems) or f"{where}: failed", flush=True)
    finally:
        shutil.rmtree(env["HOME"], ignore_errors=True)
    pages = ["README.md"] + sorted(os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs"))
                                   if f.endswith(".md"))
    firsts = set()
    for page in pages:
        firsts.update(code.splitlines()[0] for _, code in python_blocks(source, page))
        for line in run_python(source, build, page, args.all, env, problems):
            print(line, flush=True)
    for first in sorted(set(PYTHON_BLOCKS) - firsts):
        problems.append(f"PYTHON_BLOCKS names the block `{first}`, which no page holds")
    for command in sorted(set(COMMANDS) - seen):
        problems.append(f"COMMANDS names `{command}`, which no page holds")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
