"""The client builds the benchmarks time side by side, and a timed run of a
child program with its CPU time."""
import os
import resource
import subprocess
import time

# Each client program and where the build puts it.
CLIENT_BUILDS = {
    "korvan": ("transport", "wattcp", "korvan"),
    "korvan_pctcp": ("transport", "pctcp", "korvan_pctcp"),
    "korvan_inet": ("transport", "inetbios", "korvan_inet"),
}


def client_build(build_dir, name):
    """The path of client program `name` in `build_dir`."""
    return os.path.join(os.path.abspath(build_dir), *CLIENT_BUILDS[name])


def timed_child(command, env=None, stdin=None):
    """Runs `command` to its end: its exit code, the wall time, the CPU time
    (user and system) it used, and its standard error as text."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return result.returncode, wall, cpu, result.stderr.decode("utf-8", "replace")


def best_interleaved(builds, run, rounds):
    """The best (wall, cpu) of `run(build)` for each build over `rounds`
    rounds, the builds in turn within each round, so that a change in the
    machine's load falls on all of them alike."""
    best = {build: None for build in builds}
    for _ in range(rounds):
        for build in builds:
            wall, cpu = run(build)
            if best[build] is None or wall < best[build][0]:
                best[build] = (wall, cpu)
    return best
