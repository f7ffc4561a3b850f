#!/usr/bin/env python3
"""Writes the kit's sample firmware image, samples/firmware/demo-firmware.hex.

The bytes are our own: a readable banner, then deterministic pseudo-random "code" in two
regions (one below 64 KiB with a hole, one above it, reached through an extended linear
address record), as a modem firmware image would be laid out. Run it again to regenerate the
file; the output is the same every time.
"""
import pathlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "samples" / "firmware" / "demo-firmware.hex"


def region_bytes(start, length, seed):
    x = seed
    data = bytearray()
    for _ in range(length):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        data.append((x >> 16) & 0xFF)
    return start, bytes(data)


def record(kind, offset, data):
    body = bytes([len(data), offset >> 8, offset & 0xFF, kind]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + f"{checksum:02X}\n"


def main():
    banner = b"Serial kit demo modem firmware 1.0 - built for the emulated loader\x00"
    regions = [
        (0x0000, banner + region_bytes(0, 0x9000 - len(banner), 7)[1]),
        region_bytes(0xA000, 0x4000, 11),  # after a hole
        region_bytes(0x10000, 0x2800, 13),  # above 64 KiB
    ]
    lines = []
    upper = 0
    for start, data in regions:
        for i in range(0, len(data), 16):
            address = start + i
            if address >> 16 != upper:
                upper = address >> 16
                lines.append(record(4, 0, bytes([upper >> 8, upper & 0xFF])))
            lines.append(record(0, address & 0xFFFF, data[i:i + 16]))
    lines.append(record(1, 0, b""))
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text("".join(lines))


if __name__ == "__main__":
    main()
