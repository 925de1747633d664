#!/usr/bin/env python3
"""Draws assets/images/network.png: a small mesh of nodes and links, the picture
behind the node list. Plain Python (zlib only) so anyone can redraw it:
    python3 assets/images/network_png.py assets/images/network.png
"""
import math
import struct
import sys
import zlib

SIZE = 240          # output pixels per side
SCALE = 4           # supersampling for smooth edges
BLUE = (33, 150, 243)
LIGHT = (129, 212, 250)

NODES = [(0.50, 0.50, 0.085), (0.20, 0.28, 0.055), (0.78, 0.22, 0.06), (0.85, 0.62, 0.05),
         (0.62, 0.85, 0.055), (0.22, 0.76, 0.06), (0.40, 0.12, 0.04), (0.10, 0.52, 0.04)]
LINKS = [(0, 1), (0, 2), (0, 3), (0, 4), (0, 5), (1, 6), (6, 2), (2, 3), (3, 4), (4, 5), (5, 7), (7, 1)]


def draw():
    n = SIZE * SCALE
    alpha = bytearray(n * n)     # coverage 0..255
    colour = bytearray(n * n)    # 0: blue, 1: light
    width = 0.012 * n

    def segment(ax, ay, bx, by):
        x0, x1 = int(max(0, min(ax, bx) - width)), int(min(n - 1, max(ax, bx) + width))
        y0, y1 = int(max(0, min(ay, by) - width)), int(min(n - 1, max(ay, by) + width))
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
                if math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2:
                    alpha[y * n + x] = 200
                    colour[y * n + x] = 1

    def disc(cx, cy, r, ring):
        for y in range(int(max(0, cy - r)), int(min(n - 1, cy + r)) + 1):
            for x in range(int(max(0, cx - r)), int(min(n - 1, cx + r)) + 1):
                d = math.hypot(x - cx, y - cy)
                if d <= r:
                    alpha[y * n + x] = 255
                    colour[y * n + x] = 1 if d < r - ring else 0

    for a, b in LINKS:
        segment(NODES[a][0] * n, NODES[a][1] * n, NODES[b][0] * n, NODES[b][1] * n)
    for x, y, r in NODES:
        disc(x * n, y * n, r * n, 0.02 * n)

    rows = []
    for oy in range(SIZE):
        row = bytearray([0])
        for ox in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SCALE):
                base = (oy * SCALE + sy) * n + ox * SCALE
                for sx in range(SCALE):
                    a = alpha[base + sx]
                    rgb = LIGHT if colour[base + sx] else BLUE
                    acc[0] += rgb[0] * a
                    acc[1] += rgb[1] * a
                    acc[2] += rgb[2] * a
                    acc[3] += a
            total = acc[3]
            if total == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // total, acc[1] // total, acc[2] // total, total // (SCALE * SCALE)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "network.png", "wb") as out:
        out.write(png(draw()))
