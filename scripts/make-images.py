#!/usr/bin/env python3
"""Remakes the dialog's face bitmaps and the program icon in src/res/, where the resource script
(src/flash.rc) reads them; an optional argument names another output folder.

The faces are uncompressed 8-bit BMPs with a full 256-colour palette: a yellow face on a light
grey ground, smiling (52 x 51) and frowning (51 x 51). The icon holds one 32 x 32, 24-bit image.
"""
import math
import os
import struct
import sys

GREY, YELLOW, BLACK, ORANGE = 0, 1, 2, 3
PALETTE = [(0xC0, 0xC0, 0xC0), (0xFF, 0xE0, 0x20), (0x00, 0x00, 0x00), (0xC0, 0x80, 0x00)]
PALETTE += [(0, 0, 0)] * (256 - len(PALETTE))


def face(width, height, smile):
    """Rows top to bottom of palette indices."""
    cx, cy = (width - 1) / 2.0, (height - 1) / 2.0
    r = min(width, height) / 2.0 - 2
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            dx, dy = x - cx, y - cy
            d = math.hypot(dx, dy)
            c = GREY
            if d <= r:
                c = YELLOW
            if r - 1.5 < d <= r:
                c = ORANGE
            # eyes
            for ex in (-r * 0.35, r * 0.35):
                if math.hypot(dx - ex, dy + r * 0.3) <= r * 0.12:
                    c = BLACK
            # mouth: an arc below the centre, curving up for a smile and down for a frown
            mr = r * 0.5
            my = r * 0.05 if smile else r * 0.75
            md = math.hypot(dx, dy - my)
            if abs(md - mr) <= 1.2 and abs(dx) <= r * 0.45:
                if (smile and dy > my) or (not smile and dy < my):
                    c = BLACK
            row.append(c)
        rows.append(row)
    return rows


def bmp8(rows):
    height, width = len(rows), len(rows[0])
    stride = (width + 3) & ~3
    pixels = b"".join(bytes(row) + b"\0" * (stride - width) for row in reversed(rows))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    return header + info + palette + pixels


def ico24(rows):
    height, width = len(rows), len(rows[0])
    xor = b"".join(
        b"".join(struct.pack("<BBB", *reversed(PALETTE[c])) for c in row) for row in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    andmask = b"\0" * (mask_stride * height)
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 24, 0, len(xor) + len(andmask),
                       0, 0, 0, 0)
    image = info + xor + andmask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src",
                                                             "res")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "smile.bmp"), "wb") as f:
        f.write(bmp8(face(52, 51, True)))
    with open(os.path.join(out, "frown.bmp"), "wb") as f:
        f.write(bmp8(face(51, 51, False)))
    with open(os.path.join(out, "flash.ico"), "wb") as f:
        f.write(ico24(face(32, 32, True)))


if __name__ == "__main__":
    main()
