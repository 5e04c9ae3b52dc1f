#!/usr/bin/env python3
"""Draws the list's small pictures (the sort arrows and the sort pop-up's pointer) and the
program's icon as PNG files, the icon also as SVG.

Run once after a change; the PNG files are committed. The small pictures are compiled into the
program as Qt resources; the icon goes into the package (desktop entry) and the window.
Shapes are drawn at 8x and averaged down, so their edges are smooth.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 8  # supersampling factor


def png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def inside_triangle(x, y, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = side((x, y), a, b), side((x, y), b, c), side((x, y), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def draw(width, height, shapes):
    """shapes: list of (test(x, y) -> bool, (r, g, b)); the first that covers a sample wins."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    for test, colour in shapes:
                        if test(x, y):
                            acc = [a + c for a, c in zip(acc, colour)]
                            hits += 1
                            break
            if hits:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / (SS * SS)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def arrow(up, colour):
    # a stem and a head, 16 x 16
    if up:
        head = ((8, 2), (14, 9), (2, 9))
        stem = (6.5, 9, 9.5, 14)
    else:
        head = ((8, 14), (2, 7), (14, 7))
        stem = (6.5, 2, 9.5, 7)
    return [
        (lambda x, y: inside_triangle(x, y, *head), colour),
        (lambda x, y: stem[0] <= x <= stem[2] and stem[1] <= y <= stem[3], colour),
    ]


# The program's icon: a register card on a teal tile, its rows marked with the list's colours
# (green: came to the dispensary, yellow: the dispensary's own, red: overdue). Drawn on a
# 256 x 256 grid; each shape can say whether it covers a point and write itself as SVG.
class RoundRect:
    def __init__(self, x0, y0, x1, y1, r, colour):
        self.box, self.r, self.colour = (x0, y0, x1, y1), r, colour

    def covers(self, x, y):
        x0, y0, x1, y1 = self.box
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + self.r), x1 - self.r)
        cy = min(max(y, y0 + self.r), y1 - self.r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= self.r ** 2

    def svg(self):
        x0, y0, x1, y1 = self.box
        return '<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>' % (
            x0, y0, x1 - x0, y1 - y0, self.r, hex_colour(self.colour))


class Circle:
    def __init__(self, cx, cy, r, colour):
        self.c, self.r, self.colour = (cx, cy), r, colour

    def covers(self, x, y):
        return (x - self.c[0]) ** 2 + (y - self.c[1]) ** 2 <= self.r ** 2

    def svg(self):
        return '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (self.c[0], self.c[1], self.r, hex_colour(self.colour))


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def icon_shapes():
    """Front to back: the first shape that covers a point gives its colour."""
    line = (150, 164, 172)
    rows = []
    for i, dot in enumerate([(76, 175, 96), (236, 190, 52), (214, 72, 64)]):
        y = 124 + 36 * i
        rows += [Circle(88, y, 11, dot), RoundRect(110, y - 6, 180, y + 6, 6, line)]
    return rows + [
        RoundRect(76, 62, 180, 76, 7, (255, 255, 255)),      # the title on the header band
        RoundRect(60, 52, 196, 88, 14, (46, 134, 160)),      # the header band
        RoundRect(54, 46, 202, 214, 18, (250, 251, 252)),    # the card
        RoundRect(16, 16, 240, 240, 48, (22, 96, 120)),      # the tile
    ]


def write_icon(folder):
    shapes = icon_shapes()
    with open(os.path.join(folder, "ketrilon.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n')
        for shape in reversed(shapes):  # SVG paints back to front
            f.write("  " + shape.svg() + "\n")
        f.write("</svg>\n")
    for size in (48, 128, 256):
        k = 256 / size
        pixels = draw(size, size, [(lambda x, y, s=s: s.covers(x * k, y * k), s.colour) for s in shapes])
        png(os.path.join(folder, "ketrilon-%d.png" % size), size, size, pixels)


def main():
    dark = (40, 40, 40)
    light = (150, 150, 150)
    png(os.path.join(HERE, "sort_up.png"), 16, 16, draw(16, 16, arrow(True, dark)))
    png(os.path.join(HERE, "sort_down.png"), 16, 16, draw(16, 16, arrow(False, dark)))
    none = [
        (lambda x, y: inside_triangle(x, y, (8, 1.5), (12.5, 6.5), (3.5, 6.5)), light),
        (lambda x, y: inside_triangle(x, y, (8, 14.5), (3.5, 9.5), (12.5, 9.5)), light),
    ]
    png(os.path.join(HERE, "sort_none.png"), 16, 16, draw(16, 16, none))
    # the pop-up's pointer: a grey (128, 128, 128) triangle pointing up, 18 x 10
    pointer = [(lambda x, y: inside_triangle(x, y, (9, 0), (18, 10), (0, 10)), (128, 128, 128))]
    png(os.path.join(HERE, "menu_tr.png"), 18, 10, draw(18, 10, pointer))
    write_icon(HERE)


if __name__ == "__main__":
    main()
