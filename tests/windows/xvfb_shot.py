#!/usr/bin/env python3
"""Writes a PNG of a virtual display's screen: Xvfb -fbdir DIR keeps the screen in
DIR/Xvfb_screen0 as an X window dump (XWD), 24 or 32 bits per pixel.

    xvfb_shot.py DIR/Xvfb_screen0 OUT.png [X Y W H]   (optionally only that rectangle)
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, _format, depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb,
     _entries, ncolors) = fields[:20]
    if bits_per_pixel not in (24, 32) or depth < 24:
        sys.exit(f"{path}: {bits_per_pixel} bits per pixel, depth {depth}: not a true-colour screen")
    pixels = data[header_size + ncolors * 12:]
    step = bits_per_pixel // 8

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    # Each colour is one byte of the pixel (depth 24): its place follows from its mask.
    places = []
    for mask in (red_mask, green_mask, blue_mask):
        byte = shift(mask) // 8
        places.append(byte if byte_order == 0 else step - 1 - byte)
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line: y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        for colour, place in enumerate(places):
            out[colour::3] = line[place::step]
        rows.append(bytes(out))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    open(path, "wb").write(png)


def main():
    if len(sys.argv) not in (3, 7):
        sys.exit(__doc__)
    width, height, rows = read_xwd(sys.argv[1])
    if len(sys.argv) == 7:
        x, y, w, h = (int(v) for v in sys.argv[3:])
        x, y = max(0, x), max(0, y)
        w, h = min(w, width - x), min(h, height - y)
        rows = [row[x * 3:(x + w) * 3] for row in rows[y:y + h]]
        width, height = w, h
    write_png(sys.argv[2], width, height, rows)


if __name__ == "__main__":
    main()
