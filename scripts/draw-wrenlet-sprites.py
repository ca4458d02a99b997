#!/usr/bin/env python3
"""Draws the animation's sprite frames as text pixmaps (run once; the
build converts the pixmaps it finds in tools/wrenlet/sprites).

A pixmap is a comment line, a "width height" line and one line per pixel
row: a hex digit per pixel (its colour in the default 16-colour palette),
'.' for colour 0 (black, the background)."""
import math
import os
import sys

BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHTGREY = range(8)
DARKGREY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW, WHITE = range(8, 16)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def ellipse(self, cx, cy, rx, ry, c):
        for y in range(self.h):
            for x in range(self.w):
                if ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0:
                    self.px[y][x] = c

    def polygon(self, pts, c):
        for y in range(self.h):
            for x in range(self.w):
                if inside(pts, x + 0.5, y + 0.5):
                    self.px[y][x] = c

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            for dx in range(-(width // 2), width - width // 2):
                for dy in range(-(width // 2), width - width // 2):
                    self.set(int(round(x)) + dx, int(round(y)) + dy, c)

    def outline(self, c, against=BLACK):
        """Draws a one-pixel border of colour c around every shape."""
        edge = []
        for y in range(self.h):
            for x in range(self.w):
                if self.px[y][x] != against:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < self.w and 0 <= ny < self.h and self.px[ny][nx] not in (against, c):
                        edge.append((x, y))
                        break
        for x, y in edge:
            self.px[y][x] = c

    def text(self, name, comment):
        digits = ".123456789ABCDEF"
        rows = ["".join(digits[c] for c in row) for row in self.px]
        return "# %s\n%d %d\n%s\n" % (comment, self.w, self.h, "\n".join(rows))


def inside(pts, x, y):
    n, hit = len(pts), False
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def hen(frame):
    c = Canvas(144, 140)
    # Tail feathers, body, neck and head in white.
    c.polygon([(4, 28), (22, 40), (40, 70), (34, 96), (14, 84), (6, 56)], WHITE)
    c.ellipse(66, 82, 52, 34, WHITE)
    c.polygon([(92, 48), (120, 40), (124, 70), (110, 92), (88, 80)], WHITE)
    c.ellipse(108, 38, 19, 18, WHITE)
    # Wing: a grey feather fan on the body.
    c.ellipse(62, 80, 30, 17, LIGHTGREY)
    for i in range(4):
        c.line(38 + i * 12, 72, 50 + i * 12, 92, DARKGREY)
    # Comb, wattle, beak and eye.
    for cx in (96, 106, 116):
        c.ellipse(cx, 19, 6, 8, LIGHTRED)
    c.ellipse(121, 58, 5, 7, LIGHTRED)
    c.polygon([(124, 32), (142, 39), (124, 46)], BROWN)
    c.ellipse(114, 33, 3, 3, BLACK)
    # Legs and feet in brown: apart in frame 0, passing in frame 1.
    if frame == 0:
        legs = [((54, 112), (40, 132)), ((78, 112), (94, 132))]
    else:
        legs = [((60, 112), (62, 132)), ((72, 112), (70, 132))]
    for (x0, y0), (x1, y1) in legs:
        c.line(x0, y0, x1, y1, BROWN, 3)
        c.line(x1 - 2, y1, x1 + 12, y1 + 4, BROWN, 3)
        c.line(x1, y1, x1 - 8, y1 + 5, BROWN, 2)
    c.outline(DARKGREY)
    return c


def chick(frame):
    c = Canvas(48, 50)
    c.ellipse(21, 31, 17, 13, YELLOW)
    c.ellipse(33, 15, 10, 10, YELLOW)
    c.ellipse(18, 30, 8, 5, BROWN)  # wing
    c.ellipse(36, 13, 2, 2, BLACK)  # eye
    c.polygon([(41, 12), (47, 16), (41, 19)], BROWN)
    if frame == 0:
        legs = [((16, 42), (10, 48)), ((25, 42), (31, 48))]
    else:
        legs = [((19, 42), (19, 48)), ((23, 42), (23, 48))]
    for (x0, y0), (x1, y1) in legs:
        c.line(x0, y0, x1, y1, BROWN, 2)
        c.line(x1 - 1, y1, x1 + 4, y1, BROWN, 2)
    return c


GLYPHS = {
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
    "a": ["....", "....", ".XX.", "...X", ".XXX", "X..X", ".XXX"],
    "i": ["X", ".", "X", "X", "X", "X", "X"],
    "l": ["X", "X", "X", "X", "X", "X", "X"],
}


def flag():
    c = Canvas(32, 32)
    for y in range(32):
        for x in (1, 2):
            c.set(x, y, LIGHTGREY)
    for y in range(2, 22):
        for x in range(3, 32):
            c.set(x, y, LIGHTRED)
    x = 8
    for ch in "Mail":
        rows = GLYPHS[ch]
        for dy, row in enumerate(rows):
            for dx, bit in enumerate(row):
                if bit == "X":
                    c.set(x + dx, 8 + dy, WHITE)
        x += len(rows[0]) + 2
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "tools", "wrenlet", "sprites")
    sprites = [("hen0", hen(0), "hen, walking frame 0"), ("hen1", hen(1), "hen, walking frame 1"),
               ("chick0", chick(0), "chick, walking frame 0"),
               ("chick1", chick(1), "chick, walking frame 1"), ("flag", flag(), "Mail flag")]
    for name, canvas, comment in sprites:
        with open(os.path.join(out, name + ".txt"), "w") as f:
            f.write(canvas.text(name, comment))


if __name__ == "__main__":
    main()
