#!/usr/bin/env python3
"""Draws the program's icon set into icons/ (run by hand when the artwork changes; the PNGs are committed).

The mark: a blue rounded tile with a translucent white selection rectangle and a white mouse pointer.
"""
import math
import os
import struct
import sys
import zlib

TIP = (0.63, 0.57)
ARROW = [(0.0, 0.0), (0.0, 0.33), (0.085, 0.255), (0.145, 0.375), (0.195, 0.35), (0.135, 0.235), (0.245, 0.235)]
POINTER = [(TIP[0] + x, TIP[1] + y) for x, y in ARROW]
SEL = (0.20, 0.22, 0.70, 0.64)  # left, top, right, bottom


def rounded_box_sd(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def inside_poly(x, y, pts):
    c = False
    for i in range(len(pts)):
        (ax, ay), (bx, by) = pts[i], pts[i - 1]
        if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
            c = not c
    return c


def seg_dist(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def over(dst, src):
    sr, sg, sb, sa = src
    dr, dg, db, da = dst
    a = sa + da * (1 - sa)
    if a == 0:
        return (0, 0, 0, 0)
    f = lambda s, d: (s * sa + d * da * (1 - sa)) / a
    return (f(sr, dr), f(sg, dg), f(sb, db), a)


def sample(x, y, size):
    px = 1.0 / size
    c = (0, 0, 0, 0)
    if rounded_box_sd(x, y, 0.04, 0.04, 0.96, 0.96, 0.2) > 0:
        return c
    t = (y - 0.04) / 0.92
    top, bottom = (0x55, 0x93, 0xf7), (0x25, 0x56, 0xc9)
    c = tuple((top[i] + (bottom[i] - top[i]) * t) / 255 for i in range(3)) + (1.0,)
    l, tp, r, b = SEL
    stroke = max(0.03, 1.2 * px)
    if l <= x <= r and tp <= y <= b:
        edge = min(x - l, r - x, y - tp, b - y)
        c = over(c, (1, 1, 1, 0.95) if edge < stroke else (1, 1, 1, 0.25))
    outline = max(0.022, 1.0 * px)
    d = min(seg_dist(x, y, POINTER[i], POINTER[i - 1]) for i in range(len(POINTER)))
    if inside_poly(x, y, POINTER):
        c = over(c, (0.09, 0.2, 0.45, 1) if d < outline else (1, 1, 1, 1))
    elif d < outline * 0.5:
        c = over(c, (0.09, 0.2, 0.45, 1))
    return c


def render(size, ss=4):
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(ss):
                for si in range(ss):
                    r, g, b, a = sample((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size, size)
                    acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
            a = acc[3] / (ss * ss)
            if acc[3] > 0:
                row += bytes(round(255 * acc[k] / acc[3]) for k in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(255 * a))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, data):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out, exist_ok=True)
    names = {16: ["16x16.png"], 24: ["24x24.png"], 32: ["32x32.png"], 48: ["48x48.png"], 64: ["64x64.png"],
             128: ["128x128.png"], 256: ["256x256.png", "128x128@2x.png"]}
    for size, files in names.items():
        data = png(size, render(size))
        for f in files:
            with open(os.path.join(out, f), "wb") as fh:
                fh.write(data)


if __name__ == "__main__":
    main()
