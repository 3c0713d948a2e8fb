#!/usr/bin/env python3
"""Draws the application icon and writes every form the build uses.

The image: a rounded square running diagonally from bright blue (top left) through
dark navy to near-black (bottom right), the product word in white bold capitals with
"agent" in white lower case below it, near-white opaque corners.

Outputs (paths relative to the repository root):
  ui/src/assets/app-icon.png        256 x 256, the interface's icon asset
  packaging/icons/32x32.png, 128x128.png, 128x128@2x.png (256 x 256)
  src/startup/window_icon_rgba.inc    32 x 32 raw RGBA rows (4,096 bytes) as a C initializer

Only the standard library is used, so the output is the same on every machine.
Run: python3 tools/icons/make_icons.py
"""
import os
import struct
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SIZE = 256
CORNER = (246, 247, 250)
STOPS = [(0.0, (30, 144, 255)), (0.5, (14, 30, 78)), (1.0, (6, 8, 20))]

CAPS = {
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
}
LOWER = {
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####", "....."],
    "g": [".....", ".....", ".####", "#...#", "#...#", ".####", "....#", ".###."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", "....."],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#", "....."],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##.", "....."],
}


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def gradient(t):
    for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
        if t <= t1:
            return lerp(c0, c1, (t - t0) / (t1 - t0))
    return STOPS[-1][1]


def inside_rounded(x, y, lo, hi, r):
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def text_mask(word, glyphs, cell, bold, top):
    """Pixels covered by `word` drawn centred horizontally with its top at `top`."""
    mask = set()
    advance = 6 * cell
    width = len(word) * advance - cell
    left = (SIZE - width) // 2
    for i, ch in enumerate(word):
        for row, line in enumerate(glyphs[ch]):
            for col, bit in enumerate(line):
                if bit != "#":
                    continue
                x0 = left + i * advance + col * cell
                y0 = top + row * cell
                for y in range(y0, y0 + cell):
                    for x in range(x0, x0 + cell + bold):
                        mask.add((x, y))
    return mask


def draw():
    lo, hi, radius, ss = 6.0, SIZE - 6.0, 44.0, 4
    text = text_mask("DUDEZODAVAR", CAPS, 3, 1, 92)
    text |= text_mask("agent", LOWER, 4, 1, 126)
    pixels = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            hits = sum(
                inside_rounded(x + (i + 0.5) / ss, y + (j + 0.5) / ss, lo, hi, radius)
                for i in range(ss)
                for j in range(ss)
            )
            cover = hits / (ss * ss)
            fill = (255, 255, 255) if (x, y) in text else gradient((x + y) / (2 * (SIZE - 1)))
            rgb = lerp(CORNER, fill, cover)
            row.append(tuple(int(round(c)) for c in rgb) + (255,))
        pixels.append(row)
    return pixels


def downscale(pixels, size):
    f = len(pixels) // size
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for j in range(f):
                for i in range(f):
                    p = pixels[y * f + j][x * f + i]
                    for k in range(4):
                        acc[k] += p[k]
            row.append(tuple(int(round(a / (f * f))) for a in acc))
        out.append(row)
    return out


def png(pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as f:
        f.write(data)


def main():
    big = draw()
    write("ui/src/assets/app-icon.png", png(big))
    write("packaging/icons/128x128@2x.png", png(big))
    write("packaging/icons/128x128.png", png(downscale(big, 128)))
    small = downscale(big, 32)
    write("packaging/icons/32x32.png", png(small))
    flat = [c for row in small for p in row for c in p]
    lines = [", ".join(str(v) for v in flat[i : i + 16]) + "," for i in range(0, len(flat), 16)]
    write(
        "src/startup/window_icon_rgba.inc",
        "// Generated by tools/icons/make_icons.py: the 32 x 32 window icon, RGBA rows from the top.\n"
        + "\n".join(lines)
        + "\n",
    )


if __name__ == "__main__":
    main()
