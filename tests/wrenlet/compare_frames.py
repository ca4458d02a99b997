#!/usr/bin/env python3
"""Runs the animation under the fake clock (one second per wait, the seed
fixed by the clock) with its frames dumped, and compares chosen frames
pixel for pixel with the reference images.

Usage: compare_frames.py path/to/wrenlet_frames REFERENCE_DIR [--write]
--write makes the reference images from the dumps (once, after checking
the dumps by eye) instead of comparing."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png  # noqa: E402

# Both runs: two chicks, three flags, an arrow key at 35 s. Frame 1 is the
# cleared screen at 0 s; on the VGA screen frame n + 1 shows step n, on the
# two-page PC-98 screen frame n + 2 shows step n (the page drawn at a step
# is shown at the next one).
RUNS = {
    "vga": ["vga", "35", "-c2", "-m3"],
    "pc98": ["pc98", "35", "-c2", "-m3"],
}
FRAMES = [
    # run, frame, reference, what it shows
    ("vga", 2, "vga-step01.png", "the first step, at one second: the hen at the left edge, one flag"),
    ("vga", 10, "vga-step09.png", "two chicks behind the hen, three flags"),
    ("vga", 24, "vga-step23.png", "the procession has left: the walking area is black"),
    ("vga", 27, "vga-step26.png", "the return pass, mirrored, from the right, at a new height"),
    ("pc98", 3, "pc98-step01.png", "the first step, shown at two seconds, no flag yet"),
    ("pc98", 12, "pc98-step10.png", "two chicks behind the hen, three flags"),
    ("pc98", 27, "pc98-step25.png", "the return pass, mirrored, one flag left in slot 2"),
]
BLACK_FRAMES = [("vga", 1), ("pc98", 1), ("pc98", 2)]
STEPS = 35  # frames per run: one per second, 0 s to 34 s


def frame_path(work, run, n):
    return os.path.join(work, run, "frame-%04d.ppm" % n)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    driver, refs = sys.argv[1], sys.argv[2]
    write = "--write" in sys.argv[3:]
    work = tempfile.mkdtemp(prefix="wrenlet-frames-")
    failures = []
    try:
        for run, args in RUNS.items():
            os.mkdir(os.path.join(work, run))
            out = subprocess.run([driver, os.path.join(work, run)] + args, capture_output=True,
                                 text=True, check=True).stdout
            if out.strip() != "1":
                failures.append("%s: the key should end the run with 1, got %r" % (run, out))
            frames = len(os.listdir(os.path.join(work, run)))
            if frames != STEPS:
                failures.append("%s: %d frames, expected one a second: %d" % (run, frames, STEPS))
        for run, n in BLACK_FRAMES:
            _, _, rgb = png.read_ppm(frame_path(work, run, n))
            if rgb.strip(b"\0"):
                failures.append("%s frame %d: expected all black" % (run, n))
        for run, n, ref, what in FRAMES:
            w, h, rgb = png.read_ppm(frame_path(work, run, n))
            ref_path = os.path.join(refs, ref)
            if write:
                png.write_png(ref_path, w, h, rgb)
                print("wrote %s (%s)" % (ref_path, what))
                continue
            rw, rh, expected = png.read_png(ref_path)
            if (rw, rh) != (w, h):
                failures.append("%s: %dx%d, reference %dx%d" % (ref, w, h, rw, rh))
                continue
            wrong = [i // 3 for i in range(0, len(rgb), 3) if rgb[i:i + 3] != expected[i:i + 3]]
            if wrong:
                kept = os.path.join(tempfile.gettempdir(), "actual-" + ref)
                png.write_png(kept, w, h, rgb)
                failures.append("%s (%s): %d pixels differ, the first at (%d, %d); actual in %s" %
                                (ref, what, len(wrong), wrong[0] % w, wrong[0] // w, kept))
    finally:
        shutil.rmtree(work)
    for f in failures:
        print("compare_frames: " + f, file=sys.stderr)
    if not failures and not write:
        print("compare_frames: %d frames match" % len(FRAMES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
