#!/usr/bin/env python3
"""Draws the editor's picture cursors (32 x 32 RGBA PNG, hot spot in the
middle) into res/ui/: white shapes with a black outline on a transparent
background. Run from the repository root; the PNGs are kept in the tree."""
import struct
import zlib

N = 32


def png(path, pixels):
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def outlined(mask):
    """White where the mask is set, a one-pixel black rim around it."""
    out = [[(0, 0, 0, 0)] * N for _ in range(N)]
    for y in range(N):
        for x in range(N):
            if mask(x, y):
                out[y][x] = (255, 255, 255, 255)
            elif any(0 <= x + dx < N and 0 <= y + dy < N and mask(x + dx, y + dy)
                     for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                out[y][x] = (0, 0, 0, 255)
    return out


def arrow_h(x, y, left=True, right=True):
    c = 16
    if abs(y - c) <= 1 and 6 <= x <= 25:
        return True
    if left and 3 <= x <= 9 and abs(y - c) <= x - 3:
        return True
    if right and 22 <= x <= 28 and abs(y - c) <= 28 - x:
        return True
    return False


def trim(x, y):
    """A bar at the left edge and an arrow pointing at it."""
    c = 16
    return ((4 <= x <= 6 and 6 <= y <= 26) or (9 <= x <= 15 and abs(y - c) <= x - 9)
            or (15 <= x <= 27 and abs(y - c) <= 1))


def transpose(f):
    return lambda x, y: f(y, x)


cursors = {
    "res/ui/cursor/qor_cursor_h.png": lambda x, y: arrow_h(x, y) or (abs(x - 16) <= 1 and 9 <= y <= 23),
    "res/ui/cursor/qor_cursor_v.png": transpose(lambda x, y: arrow_h(x, y) or (abs(x - 16) <= 1 and 9 <= y <= 23)),
    # Trim handles: a bar at the edge and an arrow pointing at it.
    "res/ui/cursor/qor_cursor_l.png": lambda x, y: trim(x, y),
    "res/ui/cursor/qor_cursor_r.png": lambda x, y: trim(N - 1 - x, y),
    # The colour picker: a ring with a dot in the middle.
    "res/ui/prop/qorCutout_color.png": lambda x, y: 7 <= ((x - 16) ** 2 + (y - 16) ** 2) ** 0.5 <= 9
    or (abs(x - 16) <= 1 and abs(y - 16) <= 1),
    # Drop markers: an insertion bar with an arrow beside it.
    "res/ui/board/qorDropLeft.png": lambda x, y: (15 <= x <= 17 and 4 <= y <= 28) or
    (20 <= x <= 27 and abs(y - 16) <= 1) or (18 <= x <= 23 and abs(y - 16) <= x - 18),
    "res/ui/board/qorDropRight.png": lambda x, y: (14 <= x <= 16 and 4 <= y <= 28) or
    (4 <= x <= 11 and abs(y - 16) <= 1) or (8 <= x <= 13 and abs(y - 16) <= 13 - x),
}

if __name__ == "__main__":
    for path, mask in cursors.items():
        png(path, outlined(mask))
