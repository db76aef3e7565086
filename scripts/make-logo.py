#!/usr/bin/python3
"""Draws Brevix's logo (ui/logo.png, 256x256 RGBA): a blue rounded square with four white corner
marks, a translucent white selection rectangle and a white mouse pointer.

Usage: scripts/make-logo.py [OUT.png] [SIZE]   (needs python3-cairo)
"""
import math
import sys

import cairo


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def draw(cr):
    # Everything is laid out on a 256-unit square.
    rounded_rect(cr, 8, 8, 240, 240, 54)
    grad = cairo.LinearGradient(0, 8, 0, 248)
    grad.add_color_stop_rgb(0, 0x4f / 255, 0x8d / 255, 0xf5 / 255)
    grad.add_color_stop_rgb(1, 0x2a / 255, 0x62 / 255, 0xd6 / 255)
    cr.set_source(grad)
    cr.fill()

    # Four corner marks of the capture frame.
    cr.set_source_rgb(1, 1, 1)
    cr.set_line_width(14)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    lo, hi, arm = 52, 204, 40
    for cx, cy, dx, dy in ((lo, lo, 1, 1), (hi, lo, -1, 1), (lo, hi, 1, -1), (hi, hi, -1, -1)):
        cr.move_to(cx, cy + dy * arm)
        cr.line_to(cx, cy)
        cr.line_to(cx + dx * arm, cy)
        cr.stroke()

    # The selected region.
    rounded_rect(cr, 78, 80, 82, 62, 8)
    cr.set_source_rgba(1, 1, 1, 0.32)
    cr.fill_preserve()
    cr.set_source_rgba(1, 1, 1, 0.85)
    cr.set_line_width(4)
    cr.stroke()

    # The pointer, its tip at the selection's lower right corner.
    tip_x, tip_y, k = 152, 134, 0.82
    pts = [(0, 0), (0, 62), (15, 48), (26, 72), (38, 66), (27, 43), (47, 42)]
    cr.move_to(tip_x, tip_y)
    for px, py in pts[1:]:
        cr.line_to(tip_x + k * px, tip_y + k * py)
    cr.close_path()
    cr.set_source_rgb(1, 1, 1)
    cr.fill_preserve()
    cr.set_source_rgba(0x1c / 255, 0x3f / 255, 0x8f / 255, 1)
    cr.set_line_width(4)
    cr.stroke()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "ui/logo.png"
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    cr = cairo.Context(surface)
    cr.scale(size / 256, size / 256)
    draw(cr)
    surface.write_to_png(out)


if __name__ == "__main__":
    main()
