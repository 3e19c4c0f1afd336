#!/usr/bin/env python3
"""Draws the program's pictures and writes them as PNG files.

  imgbase.png  946 x 700  the chart background: axes, zero line and grid
  icon.png      64 x 64   the application icon: a small pressure chart

Usage:
  make_images.py [DIR]          write the pictures into DIR (default: here)
  make_images.py --check [DIR]  exit 1 if the pictures in DIR differ from
                                what this script draws

Only the standard library is used (zlib and struct write the PNG). The check
compares pixels, not bytes, since zlib versions may compress differently.
"""
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- canvas --


class Picture:
    """A plain RGBA pixel buffer."""

    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.px = [list(fill) for _ in range(width * height)]

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = list(colour)

    def get(self, x, y):
        return tuple(self.px[y * self.width + x])

    def rect(self, x0, y0, x1, y1, colour):
        """Fills x0..x1, y0..y1, both ends included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, thickness=1):
        """Bresenham line, both end points included."""
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx = 1 if x0 < x1 else -1
        sy = 1 if y0 < y1 else -1
        err = dx + dy
        while True:
            for oy in range(thickness):
                for ox in range(thickness):
                    self.set(x0 + ox, y0 + oy, colour)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def png(self, alpha):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)  # filter type None
            for x in range(self.width):
                p = self.px[y * self.width + x]
                raw.extend(p if alpha else p[:3])
        colour_type = 6 if alpha else 2

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, colour_type, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# A tiny bitmap font: only the figure the chart needs. '#' is ink.
GLYPHS = {
    "0": [
        "...###...",
        ".##...##.",
        ".##...##.",
        "##.....##",
        "##.....##",
        "##.....##",
        "##.....##",
        "##.....##",
        "##.....##",
        "##.....##",
        "##.....##",
        ".##...##.",
        ".##...##.",
        "...###...",
    ],
}


def draw_text(pic, x, y, text, colour):
    """Draws text with its top-left corner at (x, y), one column apart."""
    for ch in text:
        rows = GLYPHS[ch]
        for gy, row in enumerate(rows):
            for gx, cell in enumerate(row):
                if cell == "#":
                    pic.set(x + gx, y + gy, colour)
        x += len(rows[0]) + 1


# ------------------------------------------------------- chart background --

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
AXIS = (112, 146, 190, 255)
GRID = (127, 127, 127, 255)


def draw_imgbase():
    pic = Picture(946, 700, BLACK)
    # Vertical grid every 100 pixels, from the axis out to the last column.
    for x in range(145, 946, 100):
        pic.rect(x, 0, x, 670, GRID)
    # Horizontal grid every 32 pixels above the zero line, then 32 and 64
    # pixels below it, and the foot of the axis.
    for y in list(range(29, 542, 32)) + [574, 638, 670]:
        pic.rect(48, y, 945, y, GRID)
    # Y axis and zero line (sample 0 at x = 46, height 0 at y = 606).
    pic.rect(44, 0, 46, 670, AXIS)
    pic.rect(44, 605, 945, 607, AXIS)
    # The origin labels: left of the zero line and under the axis foot.
    draw_text(pic, 24, 599, "0", WHITE)
    draw_text(pic, 41, 677, "0", WHITE)
    return pic


# ------------------------------------------------------------------ icon --

CLEAR = (0, 0, 0, 0)
PANEL = (18, 26, 42, 255)
LIME = (0, 255, 0, 255)
YELLOW = (255, 255, 0, 255)
PURPLE = (160, 60, 200, 255)


def draw_icon(scale=1):
    """The icon on a 64-unit grid, each unit scale x scale pixels."""
    size = 64 * scale
    pic = Picture(size, size, CLEAR)

    def rect(x0, y0, x1, y1, colour):  # units, both ends included
        pic.rect(x0 * scale, y0 * scale, (x1 + 1) * scale - 1, (y1 + 1) * scale - 1, colour)

    # Rounded dark panel.
    radius = 10 * scale
    for y in range(size):
        for x in range(size):
            cx = min(max(x, radius), size - 1 - radius)
            cy = min(max(y, radius), size - 1 - radius)
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                pic.set(x, y, PANEL)
    # Grid, axis and zero line, like the chart.
    dim_grid = (70, 70, 70, 255)
    for x in range(22, 58, 12):
        rect(x, 8, x, 52, dim_grid)
    for y in range(14, 50, 12):
        rect(12, y, 56, y, dim_grid)
    rect(9, 8, 11, 55, AXIS)
    rect(9, 50, 56, 52, AXIS)
    # Trigger level and a pressure trace that rises through it.
    for x in range(12, 57, 4):
        rect(x, 22, x + 1, 22, PURPLE)
    points = [(12, 47), (18, 44), (23, 45), (28, 36), (33, 38), (38, 25),
              (43, 27), (48, 15), (54, 12)]
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        pic.line(x0 * scale, y0 * scale, x1 * scale, y1 * scale, LIME, thickness=2 * scale)
    rect(53, 11, 56, 14, YELLOW)
    return pic


def shrink(pic, size):
    """pic averaged down to size x size (each target pixel the mean of the
    source area it covers, colours weighted by their alpha)."""
    out = Picture(size, size, CLEAR)
    f = pic.width / size
    for ty in range(size):
        y0, y1 = ty * f, (ty + 1) * f
        for tx in range(size):
            x0, x1 = tx * f, (tx + 1) * f
            acc = [0.0, 0.0, 0.0, 0.0]
            area = 0.0
            for sy in range(int(y0), min(pic.height, int(y1 + 0.999999))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(pic.width, int(x1 + 0.999999))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    if w <= 0:
                        continue
                    r, g, b, a = pic.px[sy * pic.width + sx]
                    acc[0] += r * a * w
                    acc[1] += g * a * w
                    acc[2] += b * a * w
                    acc[3] += a * w
                    area += w
            alpha = acc[3] / area if area else 0
            if acc[3] > 0:
                colour = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                colour = [0, 0, 0]
            out.px[ty * size + tx] = colour + [round(alpha)]
    return out


# The Windows icon's pictures: 16, 24, 32 and 48 pixels for lists, title bars
# and the taskbar at 100 % to 200 %, 256 for Explorer's large views.
ICON_SIZES = (16, 24, 32, 48, 256)


def icon_pictures():
    big = draw_icon(4)  # 256 x 256, drawn at its size
    return {size: (big if size == 256 else shrink(big, size)) for size in ICON_SIZES}


# ------------------------------------------------------------------ main --


def png_pixels(data):
    """Header and raw scanlines of a PNG, or None if it cannot be read."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, header, idat = 8, None, bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat.extend(body)
        pos += 12 + length
    try:
        return header, zlib.decompress(bytes(idat))
    except zlib.error:
        return None


def pictures():
    return {
        "imgbase.png": draw_imgbase().png(alpha=False),
        "icon.png": draw_icon().png(alpha=True),
    }


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    out_dir = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    stale = []
    for name, data in pictures().items():
        path = os.path.join(out_dir, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if png_pixels(f.read()) != png_pixels(data):
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("out of date: " + ", ".join(stale) + " (run resources/make_images.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
