#!/usr/bin/env python3
"""Draws the list's small pictures (the sort arrows and the sort pop-up's pointer) as PNG files.

Run once after a change; the PNG files are committed and compiled into the program as Qt
resources. Shapes are drawn at 8x and averaged down, so their edges are smooth.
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


if __name__ == "__main__":
    main()
