"""Timing of a peer or of our program in the benches: one run of a command,
its wall time and the CPU time (user + system) of its whole process tree."""
import os
import resource
import subprocess
import time


def timed(argv, env=None, stdin=None, stdout=None, cwd=None):
    """(exit status, wall seconds, CPU seconds) of one run of `argv`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        rc = subprocess.call(argv, env=env, stdin=stdin, stdout=stdout or null, stderr=null,
                             cwd=cwd)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return rc, wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def keep_best(best, name, wall, cpu):
    """Keeps the best wall and CPU time seen for `name`."""
    w, c = best.get(name, (float("inf"), float("inf")))
    best[name] = (min(w, wall), min(c, cpu))


def report(best, ours, peer, peer_label, goal):
    """Prints both figures and the ratio; False when the goal is missed."""
    for name in (ours, peer):
        print("%-8s wall %7.3f s  cpu %7.3f s" % (name, *best[name]))
    ratio = best[ours][0] / best[peer][0]
    print("%s / (%s): wall %.2f, cpu %.2f" %
          (ours, peer_label, ratio, best[ours][1] / max(best[peer][1], 1e-9)))
    if ratio > goal:
        print("goal missed: %s takes more than %.1f times %s" % (ours, goal, peer_label))
        return False
    return True
