#!/usr/bin/python3
"""The animation's costs against named peers, measured side by side.

  render   one whole frame (6 chicks, 10 flags) into 200x60 cells in true
           colour: `render_bench whole FRAME.ppm` against
           `chafa --size 200x60 --symbols vhalf FRAME.ppm` (Debian chafa),
           each a whole program run; best wall time of --runs, CPU beside.
           Goal: at most half of chafa's time.
  steps    bytes a step writes (changed cells only) against a whole frame.
           Goal: under a fifth.
  cpu      `wrenlet -c6 -m10 -t1` in a 200x60 tmux pane for its minute,
           beside `sleep 60` in another pane, both under Debian's
           /usr/bin/time. Goal: under 2% of one core (user + system).
           Skipped with --no-cpu (it takes a minute per round).

The frames come from tools/wrenlet's frame driver (fake clock, fixed seed).
Exits with 1 when a goal is missed.

  bench/wrenlet/wrenlet_bench.py BUILD_DIR [--runs N] [--cpu-rounds N] [--no-cpu]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run_timed(argv, env=None):
    """(wall seconds, user + system seconds) of one run, output dropped."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s failed" % argv[0])
    return wall, usage.ru_utime + usage.ru_stime


def best_of(runs, argv, env=None):
    results = [run_timed(argv, env) for _ in range(runs)]
    return min(results)


def cpu_round(wrenlet, work, index):
    """(wrenlet cpu, wall, sleep cpu, wall) from one minute in tmux."""
    socket = "korvan-wrenlet-bench-%d-%d" % (os.getpid(), index)
    out_w = os.path.join(work, "wrenlet-%d.time" % index)
    out_s = os.path.join(work, "sleep-%d.time" % index)
    anim = "env TERM=xterm-256color COLORTERM=truecolor /usr/bin/time -f '%%U %%S %%e' -o %s %s -c6 -m10 -t1" % (
        out_w, wrenlet)
    floor = "/usr/bin/time -f '%%U %%S %%e' -o %s sleep 60" % out_s
    subprocess.run(["tmux", "-L", socket, "new-session", "-d", "-s", "a", "-x", "200", "-y", "60",
                    anim], check=True)
    subprocess.run(["tmux", "-L", socket, "new-session", "-d", "-s", "b", "-x", "200", "-y", "60",
                    floor], check=True)
    try:
        deadline = time.time() + 120
        while time.time() < deadline and not (os.path.exists(out_w) and os.path.getsize(out_w) > 0
                                              and os.path.exists(out_s)
                                              and os.path.getsize(out_s) > 0):
            time.sleep(0.5)
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], stderr=subprocess.DEVNULL)

    def parse(path):
        fields = open(path).read().split()[-3:]
        user, system, wall = map(float, fields)
        return user + system, wall

    return parse(out_w) + parse(out_s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--cpu-rounds", type=int, default=2)
    ap.add_argument("--no-cpu", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    frames_driver = os.path.join(build, "tools/wrenlet/wrenlet_frames")
    render = os.path.join(build, "bench/wrenlet/render_bench")
    wrenlet = os.path.join(build, "tools/wrenlet/wrenlet")
    chafa = shutil.which("chafa")
    if chafa is None:
        raise SystemExit("chafa is not installed (Debian package chafa)")
    work = tempfile.mkdtemp(prefix="wrenlet-bench-")
    ok = True
    try:
        frames = os.path.join(work, "frames")
        os.mkdir(frames)
        subprocess.run([frames_driver, frames, "vga", "20", "-c6", "-m10"], check=True,
                       stdout=subprocess.DEVNULL)
        # Step 16: the hen and all six chicks on the screen, the flags filling.
        frame = os.path.join(frames, "frame-0017.ppm")
        env = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor")
        ours = best_of(args.runs, [render, "whole", frame, "200", "60"])
        peer = best_of(args.runs, [chafa, "--size", "200x60", "--symbols", "vhalf", frame], env)
        ratio = ours[0] / peer[0]
        print("render one whole frame, 200x60 cells, true colour (best of %d runs)" % args.runs)
        print("  %-28s wall %8.2f ms  cpu %8.2f ms" % ("render_bench whole", ours[0] * 1e3, ours[1] * 1e3))
        print("  %-28s wall %8.2f ms  cpu %8.2f ms" % ("chafa --symbols vhalf", peer[0] * 1e3, peer[1] * 1e3))
        print("  ratio %.3f (goal at most 0.5)" % ratio)
        ok &= ratio <= 0.5

        stats = subprocess.run([render, "steps"] + [os.path.join(frames, "frame-%04d.ppm" % n)
                                                    for n in range(2, 21)] + [frame],
                               check=True, capture_output=True, text=True).stdout
        print("steps, 200x60 cells, true colour:")
        for line in stats.splitlines():
            print("  " + line)
        most = float(stats.split("(")[-1].split("%")[0])
        print("  goal: a step under 20% of a whole frame")
        ok &= most < 20

        if not args.no_cpu:
            print("cpu over the animation's minute in a 200x60 tmux pane (6 chicks, 10 flags)")
            best = None
            for i in range(args.cpu_rounds):
                r = cpu_round(wrenlet, work, i)
                print("  round %d: wrenlet cpu %.2f s of %.1f s (%.3f%%); sleep 60 cpu %.2f s of %.1f s" %
                      (i + 1, r[0], r[1], 100 * r[0] / r[1], r[2], r[3]))
                if best is None or r[0] / r[1] < best[0] / best[1]:
                    best = r
            share = 100 * best[0] / best[1]
            print("  best: %.3f%% of one core (goal under 2%%), the floor (sleep) %.3f%%" %
                  (share, 100 * best[2] / best[3]))
            ok &= share < 2
    finally:
        shutil.rmtree(work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
